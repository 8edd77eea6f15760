/*
 * Hands out the finder every caller uses: a test's substitute while set, otherwise one
 * ProcPeerProcessFinder created on first use.
 */
#include "peerprocessfinder.h"

#include "procpeerprocessfinder.h"

namespace {
PeerProcessFinder *substitute = nullptr;
}

PeerProcessFinder::~PeerProcessFinder() = default;

PeerProcessFinder &PeerProcessFinder::current()
{
    if (substitute)
        return *substitute;
    static ProcPeerProcessFinder real;
    return real;
}

void PeerProcessFinder::setCurrent(PeerProcessFinder *finder)
{
    substitute = finder;
}
