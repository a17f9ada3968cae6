// The tests run as root, and root reads and renames whatever it likes. A file left
// owned by root after a run with sudo is unreadable only to the user who comes
// after: this puts the calling thread in that user's place for a while.

#pragma once

#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lkunit
{

/** While it lives, the calling thread is held to the files' permissions as a user who is
    not root is: the capabilities that override them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH)
    are taken out of its effective set, and put back after. Capabilities are each thread's
    own, so the rest of the process keeps them. Without root this changes nothing: the
    permissions hold already. */
class WithoutReadOverride
{
public:
    WithoutReadOverride()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;

        if (::syscall (SYS_capget, &header, saved) != 0)
            return;

        __user_cap_data_struct held[2];
        std::memcpy (held, saved, sizeof (held));
        held[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered = ::syscall (SYS_capset, &header, held) == 0;
    }

    ~WithoutReadOverride()
    {
        if (lowered)
            ::syscall (SYS_capset, &header, saved);
    }

    /** True when the file, whose permissions let no one read it, cannot be opened here:
        the permissions really hold for this thread. */
    static bool permissionsHoldFor (const char* unreadablePath)
    {
        const auto fd = ::open (unreadablePath, O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return true;

        ::close (fd);
        return false;
    }

    WithoutReadOverride (const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator= (const WithoutReadOverride&) = delete;

private:
    __user_cap_header_struct header {};
    __user_cap_data_struct saved[2] {};
    bool lowered = false;
};

} // namespace lkunit
