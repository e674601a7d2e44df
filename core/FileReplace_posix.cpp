/*
 * Replaces a file's contents on POSIX. A temporary file made by mkstemp beside the target gets its
 * mode, all the bytes, an fsync and a close. It is then renamed over the target, and the folder is
 * synced. TTempFile's destructor closes and unlinks the temporary file unless the rename
 * succeeded, so a FailToWrite throw at any step leaves the target as it was. The mode is set
 * before any data exists, and the sync comes before the rename.
 */
#include "core/FileReplace.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace FileReplace {

namespace {

QString ErrnoText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

// The temporary file: closed and removed unless it has been renamed into place.
class TTempFile {
public:
    explicit TTempFile(const QString& target)
        : FTarget(target)
        , FName(QFile::encodeName(target) + ".XXXXXX")
    {
        FFd = ::mkstemp(FName.data());
        // Throwing from the constructor means the destructor never runs; nothing had been created
        // to remove.
        if (FFd < 0)
            FailToWrite(FTarget, ErrnoText(errno));
    }
    ~TTempFile()
    {
        if (FFd >= 0)
            ::close(FFd);
        if (!FRenamed)
            ::unlink(FName.constData());
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    void SetMode(int mode)
    {
        if (::fchmod(FFd, mode_t(mode)) != 0)
            FailToWrite(FTarget, ErrnoText(errno));
    }

    void WriteAll(const QByteArray& bytes)
    {
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            // write may take fewer bytes than asked; the loop continues from where it stopped, and
            // EINTR repeats the same call.
            const ssize_t written = ::write(FFd, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                FailToWrite(FTarget, ErrnoText(errno));
            }
            data += written;
            left -= written;
        }
    }

    void SyncAndClose()
    {
        if (::fsync(FFd) != 0)
            FailToWrite(FTarget, ErrnoText(errno));
        const int fd = FFd;
        // Cleared before close so that the destructor never closes the descriptor a second time,
        // even when close reports an error.
        FFd = -1;
        if (::close(fd) != 0)
            FailToWrite(FTarget, ErrnoText(errno));
    }

    void RenameOverTarget()
    {
        if (::rename(FName.constData(), QFile::encodeName(FTarget).constData()) != 0)
            FailToWrite(FTarget, ErrnoText(errno));
        FRenamed = true;
    }

private:
    const QString FTarget;
    QByteArray FName;
    int FFd = -1;
    bool FRenamed = false;
};

// Makes the rename itself durable; a failure here loses nothing already written.
void SyncFolderOf(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void ReplaceContents(const QString& path, const QByteArray& bytes, int posixMode)
{
    TTempFile temp(path);
    temp.SetMode(posixMode);
    temp.WriteAll(bytes);
    temp.SyncAndClose();
    temp.RenameOverTarget();
    SyncFolderOf(path);
}

} // namespace FileReplace
