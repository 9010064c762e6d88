// A disk that fills up, without a disk: while a FileSizeLimit lives, this
// process cannot write a file past the limit (the write fails with EFBIG,
// "File too large", as it fails with ENOSPC on a full disk). Small writes sit
// in Qt's buffer and fail only at the flush, as on a full disk. For a child
// process, LimitedProcess applies the limit there only.
#pragma once

#include <QProcess>

#include <csignal>
#include <sys/resource.h>

namespace uutest {

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // Without this, passing the limit kills the process.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// A process whose files cannot grow past the limit (0: no limit).
class LimitedProcess : public QProcess
{
public:
    explicit LimitedProcess(rlim_t fileSizeLimit = 0) : m_limit(fileSizeLimit) {}

protected:
    void setupChildProcess() override
    {
        if (m_limit == 0)
            return;
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = m_limit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }

private:
    rlim_t m_limit;
};

} // namespace uutest
