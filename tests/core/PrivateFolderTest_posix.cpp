/*
 * Tests PrivateFolder::Make. It must create a missing folder, and a missing parent of it, with
 * mode 0700 whatever the umask, return true when the folder is already there, leave the mode of an
 * existing ancestor alone, and return false when a regular file stands in the path.
 */
#include "core/PrivateFolder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Keeps the setuid, setgid and sticky bits too, and gives mode_t(-1) when stat fails, so a failed
// lookup never matches an expected mode.
mode_t ModeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// The umask of the process while it lives.
class TScopedUmask {
public:
    // ::umask returns the previous mask, which the destructor puts back. Copying is deleted so the
    // mask is restored only once.
    explicit TScopedUmask(mode_t mask)
        : FOld(::umask(mask))
    {
    }
    ~TScopedUmask() { ::umask(FOld); }
    TScopedUmask(const TScopedUmask&) = delete;
    TScopedUmask& operator=(const TScopedUmask&) = delete;

private:
    const mode_t FOld;
};

TEST(PrivateFolder, MissingFoldersAreTheOwnersAloneWhateverTheUmaskAndExistingOnesKeepTheirMode)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("existing"));
    // mkdir applies the current umask, so the chmod sets 0755 exactly.
    ASSERT_EQ(::mkdir(QFile::encodeName(existing).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0755), 0);
    const struct {
        mode_t Umask;
        const char* Folder;
    } cases[] = {
        {0, "open/KestravaPelorin"},         // would be 0777 for every user
        {022, "usual/KestravaPelorin"},      // would be 0755, readable by every user
        {0277, "ownerless/KestravaPelorin"}, // would leave the owner unable to make the inner folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        const QString path = existing + u'/' + QLatin1String(c.Folder);
        {
            TScopedUmask umask(c.Umask);
            EXPECT_TRUE(PrivateFolder::Make(path));
            EXPECT_TRUE(PrivateFolder::Make(path)); // there already
        }
        EXPECT_EQ(ModeOf(path), 0700u);
        // section(u'/', 0, -2) drops the last part, giving the parent folder that Make also had to
        // create.
        EXPECT_EQ(ModeOf(path.section(u'/', 0, -2)), 0700u);
    }
    EXPECT_EQ(ModeOf(existing), 0755u);

    QFile file(existing + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A regular file is not a folder, and nothing can be made beneath it.
    EXPECT_FALSE(PrivateFolder::Make(file.fileName()));
    EXPECT_FALSE(PrivateFolder::Make(file.fileName() + QStringLiteral("/inner")));
}

} // namespace
