#pragma once

#include <sys/resource.h>

// Makes writes to files fail once they pass a size, as on a full disk, for as long as it
// lives. It limits the whole test process, so keep its scope to the step that should fail.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
};
