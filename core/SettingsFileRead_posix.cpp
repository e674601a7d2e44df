#include "core/SettingsFileRead.h"

#include "core/SettingsFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace SettingsFile {

namespace {

QString ErrnoText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd)
        : FFd(fd)
    {
    }
    ~TFileDescriptor() { ::close(FFd); }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return FFd; }

private:
    const int FFd;
};

// A hand-written file may start with the UTF-8 signature, which is no part of the JSON.
QByteArray WithoutUtf8Signature(const QByteArray& bytes)
{
    static constexpr char kUtf8Signature[] = "\xEF\xBB\xBF";
    return bytes.startsWith(kUtf8Signature) ? bytes.mid(3) : bytes;
}

// Length of the well-formed UTF-8 sequence at `at`, 0 when the byte there starts none.
qsizetype Utf8SequenceLength(QByteArrayView bytes, qsizetype at)
{
    const auto lead = uchar(bytes[at]);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    char32_t code = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2, code = lead & 0x1F, smallest = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, code = lead & 0x0F, smallest = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, code = lead & 0x07, smallest = 0x10000;
    else
        return 0;
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        const auto next = uchar(bytes[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < smallest || code > 0x10FFFF || surrogate ? 0 : length;
}

// UTF-8 with every byte that belongs to no well-formed sequence read as `marker`.
QString DecodeMarkingInvalidBytes(QByteArrayView bytes, QChar marker)
{
    QString text;
    qsizetype runStart = 0;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = Utf8SequenceLength(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        text += QString::fromUtf8(bytes.sliced(runStart, at - runStart));
        text += marker;
        runStart = ++at;
    }
    text += QString::fromUtf8(bytes.sliced(runStart));
    return text;
}

// The keys of the text settings whose value holds bytes that are not UTF-8, in file order. The
// text is read twice, once with U+FFFD and once with a noncharacter for those bytes: a setting
// whose value differs between the two held such bytes.
QStringList KeysWithInvalidUtf8(const QByteArray& fileBytes)
{
    const QByteArray bytes = WithoutUtf8Signature(fileBytes);
    if (QByteArrayView(bytes).isValidUtf8())
        return {};
    return TextSettingsThatDiffer(QString::fromUtf8(bytes), DecodeMarkingInvalidBytes(bytes, QChar(0xFDD0)));
}

} // namespace

// Opened without blocking, so that a FIFO in the file's place cannot hold the start; only a
// regular file up to kMaxFileSize is read.
QByteArray ReadFileBytes(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        FailToRead(path, ErrnoText(errno));
    const TFileDescriptor file(fd);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        FailToRead(path, ErrnoText(errno));
    if (!S_ISREG(info.st_mode))
        FailToRead(path, NotRegularFileReason());
    if (info.st_size > kMaxFileSize)
        FailToRead(path, TooLargeReason());
    // Read up to one byte past the limit: a file that grows while it is read is refused too.
    QByteArray bytes(kMaxFileSize + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.Get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            FailToRead(path, ErrnoText(errno));
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > kMaxFileSize)
        FailToRead(path, TooLargeReason());
    bytes.truncate(filled);
    return bytes;
}

// UTF-8, as the program writes the file (in plain ASCII); a UTF-8 signature in front is skipped.
TFileText DecodeFileText(const QByteArray& bytes)
{
    return {QString::fromUtf8(WithoutUtf8Signature(bytes)), KeysWithInvalidUtf8(bytes)};
}

} // namespace SettingsFile
