#pragma once

// Result codes of a finished update besides the download's own failures.
namespace UpdateResult {
enum Code
{
    NotInstalled = 0, // refused, no digest to check, or the executable is missing
    Installed = 1,
    CheckFailed = 3, // digest, unpacking or identity file
};
} // namespace UpdateResult
