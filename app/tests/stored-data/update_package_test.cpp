// Correctly signed update packages that try to reach outside their bundle: crafted tar archives
// through the installer, and the unpacked-tree check on what an archive cannot carry.
#include "core/platform/update_installer.hpp"

#include "zelvik/testkit/run_task.hpp"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace zelvik::app;
using zelvik::testkit::run;

namespace {

// One tar member as a crafted archive would hold it.
struct Member {
    // At most 100 bytes go into the header; a longer name is cut without notice. Folder names end
    // in a slash.
    std::string name;
    char type = '0';  // '0' file, '1' hard link, '2' symlink, '3' char device, '4' block device, '5' folder, '6' FIFO
    unsigned mode = 0755;
    std::string content = {};  // a file's bytes, or a link's target
};

// Zero-padded octal filling the field but its last byte, which stays NUL.
void octal(char* field, std::size_t width, unsigned long long value) {
    // Digits are taken from the lowest up and put in front; the leading 0 gives value 0 a digit.
    // With width 8, 0755 becomes "0755" and is padded to "0000755".
    const std::string digits = std::to_string(0) + [&] {
        std::string out;
        for (; value; value /= 8) out.insert(out.begin(), static_cast<char>('0' + value % 8));
        return out;
    }();
    const std::string padded = std::string(width - 1 - std::min(width - 1, digits.size()), '0') + digits;
    std::memcpy(field, padded.data() + padded.size() - (width - 1), width - 1);
}

// A ustar archive of the members, written by hand so that it can hold what no honest tool makes.
std::string tarOf(const std::vector<Member>& members) {
    std::string out;
    for (const Member& m : members) {
        // Starting from zeros supplies the NULs after short names and number fields and leaves the
        // unused fields empty.
        char h[512] = {};
        std::memcpy(h, m.name.data(), std::min<std::size_t>(m.name.size(), 100));
        octal(h + 100, 8, m.mode);
        // Owner and group are both 0, so a non-root run can tell when an unpacked file took its
        // owner from the archive.
        octal(h + 108, 8, 0);
        octal(h + 116, 8, 0);
        // Members other than plain files must declare size 0, or a reader would take the next
        // header for their data.
        const bool hasData = m.type == '0';
        octal(h + 124, 12, hasData ? m.content.size() : 0);
        octal(h + 136, 12, 1700000000);
        h[156] = m.type;
        if (m.type == '1' || m.type == '2') std::memcpy(h + 157, m.content.data(), std::min<std::size_t>(m.content.size(), 100));
        // Six bytes take in the string's NUL, as ustar wants; the version after it is two digits
        // without one.
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::memcpy(h + 265, "root", 4);
        std::memcpy(h + 297, "root", 4);
        octal(h + 329, 8, m.type == '3' ? 1 : m.type == '4' ? 7 : 0);
        octal(h + 337, 8, m.type == '3' ? 3 : 0);
        // The checksum is taken with its own field counted as eight spaces, so the field is
        // blanked before the sum and filled after it, when all other fields are final.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        octal(h + 148, 7, sum);  // six digits, NUL, and the space left from above
        out.append(h, 512);
        if (hasData) {
            out += m.content;
            // Data is filled up to a whole 512-byte block: 19 bytes get 493 more. The outer
            // remainder makes the filling 0 for sizes 0 and 512 instead of a full spare block.
            out.append((512 - m.content.size() % 512) % 512, '\0');
        }
    }
    // Two zero blocks mark the end of a tar archive.
    out.append(1024, '\0');
    return out;
}

// A bundle with its program, as every case starts from.
std::vector<Member> bundleWith(std::vector<Member> extra) {
    std::vector<Member> members{{"ZelvikTV.app/", '5'}, {"ZelvikTV.app/bin/", '5'},
                                {"ZelvikTV.app/bin/ZelvikTV", '0', 0755, "#!/bin/sh\necho new\n"}};
    members.insert(members.end(), extra.begin(), extra.end());
    return members;
}

struct Crafted {
    const char* name;
    std::vector<Member> members;
    // Empty: installed. Otherwise the start of the installer's error.
    std::string refusal;
};

// Holds the folder and the record of what the installer asked for. work is computed from scratch,
// so scratch must be declared first.
class UpdatePackageTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    QString work = scratch.path() + "/work";
    std::vector<QStringList> started;
    bool quit = false;

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(work)); }

    // Nothing is started or ended for real: the callbacks note the arguments and the quit request
    // in the fixture. They capture this, so an installer must not outlive the test.
    UpdateInstaller installer() {
        return UpdateInstaller({[] { return QStringLiteral("/opt/ZelvikTV.app/bin/ZelvikTV"); }, [] { return qint64(4242); },
                                [this](const QString&, const QStringList& arguments) {
                                    started.push_back(arguments);
                                    return true;
                                },
                                [this](int) { quit = true; }});
    }
    // Installs the archive; the installer's error, or none.
    std::optional<std::string> install(const std::string& bytes) {
        const QString archive = scratch.path() + "/pkg.tar";
        QFile f(archive);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        f.close();
        try {
            // The temporary installer lives until this whole statement ends, so it is still there
            // while run() drives the task.
            run(installer().install(archive, work));
            return std::nullopt;
        } catch (const UpdateInstallError& e) {
            return std::string(e.what());
        }
    }
};

TEST_F(UpdatePackageTest, CraftedArchivesInstallOnlyWhatStaysInsideTheBundle) {
    const bool root = ::geteuid() == 0;
    // Without root, bsdtar cannot make device nodes and fails on them itself.
    const std::string deviceRefusal = root ? "Update package refused: ZelvikTV.app/dev/" : "Failed to extract update package: ";
    // Refusals come from two stages: unpacking itself, or the check of the unpacked tree. Link
    // targets count from the link's own folder: ../bin in lib/ stays in the bundle, while ..
    // directly under ZelvikTV.app names its parent. The expected text stops short where either of
    // two members may be found first, as with the links a and b.
    const std::vector<Crafted> cases = {
        {"links that stay inside",
         bundleWith({{"ZelvikTV.app/lib/", '5'},
                     {"ZelvikTV.app/lib/current", '2', 0777, "../bin"},
                     {"ZelvikTV.app/bin/zelvik", '2', 0777, "ZelvikTV"},
                     {"ZelvikTV.app/self", '2', 0777, "."}}),
         ""},
        {"set-id and sticky bits", bundleWith({{"ZelvikTV.app/bin/helper", '0', 06755, "x"}, {"ZelvikTV.app/tmp/", '5', 01777}}),
         ""},
        {"the program links to a system tool",
         {{"ZelvikTV.app/", '5'}, {"ZelvikTV.app/bin/", '5'}, {"ZelvikTV.app/bin/ZelvikTV", '2', 0777, "/usr/bin/id"}},
         "Update package refused: ZelvikTV.app/bin/ZelvikTV links outside the bundle (/usr/bin/id)"},
        {"a relative link climbing out",
         bundleWith({{"ZelvikTV.app/bin/conf", '2', 0777, "../../../../../etc/passwd"}}),  // stands-alone: not read
         "Update package refused: ZelvikTV.app/bin/conf links outside the bundle"},
        {"a link to the bundle's parent", bundleWith({{"ZelvikTV.app/up", '2', 0777, ".."}}),
         "Update package refused: ZelvikTV.app/up links outside the bundle (..)"},
        {"a link through another link", bundleWith({{"ZelvikTV.app/bin/a", '2', 0777, "b/passwd"}, {"ZelvikTV.app/bin/b", '2', 0777, "/etc"}}),
         "Update package refused: ZelvikTV.app/bin/"},
        {"a link beside the bundle", bundleWith({{"elsewhere", '2', 0777, "/"}}),
         "Update package refused: elsewhere links outside the bundle (/)"},
        {"a character device", bundleWith({{"ZelvikTV.app/dev/", '5'}, {"ZelvikTV.app/dev/null", '3', 0666}}), deviceRefusal},
        {"a block device", bundleWith({{"ZelvikTV.app/dev/", '5'}, {"ZelvikTV.app/dev/disk", '4', 0660}}), deviceRefusal},
        {"a FIFO", bundleWith({{"ZelvikTV.app/pipe", '6', 0644}}), "Update package refused: ZelvikTV.app/pipe is a FIFO"},
        {"a hard link to a system file", bundleWith({{"ZelvikTV.app/bin/passwd", '1', 0644, "/etc/passwd"}}),
         "Failed to extract update package: "},
        {"a member climbing out", bundleWith({{"../escaped", '0', 0644, "x"}}), "Failed to extract update package: "},
    };
    for (const Crafted& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the record is emptied, or a former case's start would
        // count for this one.
        started.clear();
        quit = false;
        const std::optional<std::string> error = install(tarOf(c.members));
        // Nothing lands beside the updater's folder.
        EXPECT_FALSE(QFileInfo::exists(scratch.path() + "/escaped"));
        if (c.refusal.empty()) {
            ASSERT_FALSE(error) << *error;
            ASSERT_EQ(started.size(), 1u);
            EXPECT_TRUE(quit);
            // Unpacked with the package's owner and special bits dropped.
            QDirIterator files(work + "/extracted", QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                struct stat st {};
                // lstat looks at a link itself, where stat would follow it to the target. next()
                // moves on, and filePath() then names the same entry.
                ASSERT_EQ(::lstat(QFile::encodeName(files.next()).constData(), &st), 0);
                // The helper's 06755 carries the set-user-ID and set-group-ID bits and the tmp
                // folder's 01777 the sticky bit; the mask covers all three.
                EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u) << files.filePath().toStdString();
                EXPECT_EQ(st.st_uid, ::geteuid()) << files.filePath().toStdString();
            }
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->rfind(c.refusal, 0), 0u) << *error;
            EXPECT_TRUE(started.empty());
            EXPECT_FALSE(quit);
            // A refused tree is not left lying about.
            if (error->rfind("Update package refused: ", 0) == 0) {
                EXPECT_FALSE(QFileInfo::exists(work + "/extracted"));
            }
        }
    }
}

// Tar has no member type for a socket, so the tree is built by hand and checked without an
// archive.
TEST_F(UpdatePackageTest, TheTreeCheckRefusesASocket) {
    const QString bundle = scratch.path() + "/tree/ZelvikTV.app";
    ASSERT_TRUE(QDir().mkpath(bundle));
    // The same tree passes while it holds only the bundle folder, so the later refusal is due to
    // the socket.
    EXPECT_EQ(UpdateInstaller::checkUnpackedTree(scratch.path() + "/tree", bundle), QString());
    const QByteArray path = QFile::encodeName(bundle + "/sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for the closing NUL, which the zeroed address supplies.
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    // bind creates the socket's file; closing the descriptor does not remove it, so it is still
    // there for the check.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    EXPECT_EQ(UpdateInstaller::checkUnpackedTree(scratch.path() + "/tree", bundle), "ZelvikTV.app/sock is a socket");
}

}  // namespace
