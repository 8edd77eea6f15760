/*
 * Registers the request type with Qt by name so that it can be carried through queued connections.
 */
#include "zorvanetworkserverrequestdata.h"

void registerZorvaNetworkServerRequestData()
{
    qRegisterMetaType<ZorvaNetworkServerRequestData>("ZorvaNetworkServerRequestData");
}
