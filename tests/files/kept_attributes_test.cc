// What a replaced file keeps: the result is a new file that takes the old
// one's name, and it gets what the old file's user set on it, as
// cp --preserve=all keeps it: permission bits, owner and group, access ACL
// and user. extended attributes. A writer who is not root gives no owner,
// but a member of the file's group gives that group, so those who shared
// the file keep it; a file of another user whose group the writer is not
// in is refused before anything is written. These runs need root, to make
// files of other users and run the program as one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "as_user.h"
#include "fixture.h"
#include "games.h"
#include "run.h"
#include "tools.h"

namespace {

using fixture::Bytes;
using Names = std::vector<std::string>;

constexpr uid_t Owner = 1234;            // a user who owns the destination
constexpr gid_t Shared = 4321, Friends = 4322;  // its group, and one its ACL names
constexpr uid_t Nobody = 65534;

// The command line that runs the program in folder as nobody, a member of
// groups (a comma list; empty: of none).
std::vector<std::string> AsMember(const run::TempFolder& folder, const std::string& groups,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> argv = run::AsUser(folder, args);
    for (std::string& word : argv)
        if (word == "--clear-groups" && !groups.empty()) word = "--groups=" + groups;
    return argv;
}

// An access ACL as the system keeps it in system.posix_acl_access: version
// 2, then each entry's tag, permissions and id, in the order of the tags.
struct AclEntry {
    std::uint16_t Tag, Perm;
    std::uint32_t Id;
};
constexpr std::uint16_t UserObj = 0x01, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20;
constexpr std::uint32_t NoId = 0xFFFFFFFF;

std::string AclBytes(const std::vector<AclEntry>& entries) {
    std::string bytes(4, '\0');
    bytes[0] = 2;
    for (const AclEntry& entry : entries) {
        char raw[8];
        std::memcpy(raw, &entry.Tag, 2);
        std::memcpy(raw + 2, &entry.Perm, 2);
        std::memcpy(raw + 4, &entry.Id, 4);
        bytes.append(raw, 8);
    }
    return bytes;
}

// The value of the extended attribute name of path, or "(none: REASON)".
std::string Attribute(const std::string& path, const char* name) {
    char value[4096];
    ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
    if (length < 0) return std::string("(none: ") + std::strerror(errno) + ")";
    return std::string(value, static_cast<std::size_t>(length));
}

struct stat StatusOf(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info;
}

class KeptAttributes : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) SKIP_OR_FAIL_IN_CI("files of other users need root, and the tests run as uid " +
                                               std::to_string(geteuid()));
        REQUIRE_TOOL("setpriv", "util-linux");
        fixture::WriteFile(folder / "game.smd", fixture::ToSmd(game));
    }

    // The destination out.bin with earlier bytes, owned by owner and group,
    // with the permission bits mode.
    void MakeDestination(uid_t owner, gid_t group, mode_t mode) {
        fixture::WriteFile(folder / "out.bin", earlier);
        ASSERT_EQ(chown((folder / "out.bin").c_str(), owner, group), 0);
        ASSERT_EQ(chmod((folder / "out.bin").c_str(), mode), 0);
    }

    run::TempFolder folder;
    const Bytes game = fixture::MakeImage(3 * fixture::Block), earlier = Bytes(1000, 0xEE);
};

// Another user's file, shared with the writer through its group and an ACL
// that gives a second group more than the owning group (group::r-- under a
// mask of rw-), with a note in a user. attribute. Root keeps it all; a
// member of both groups all but the owner.
TEST_F(KeptAttributes, AReplacedFileKeepsItsGroupAclAndUserAttributes) {
    const std::string acl = AclBytes({{UserObj, 6, NoId}, {GroupObj, 4, NoId}, {Group, 6, Friends},
                                      {Mask, 6, NoId}, {Other, 0, NoId}});
    struct Writer {
        const char* What;
        bool Root;
        uid_t KeptOwner;
    };
    for (const Writer& writer : {Writer{"root", true, Owner}, Writer{"a member of both groups", false, Nobody}}) {
        SCOPED_TRACE(writer.What);
        MakeDestination(Owner, Shared, 0660);
        const std::string out = folder / "out.bin";
        ASSERT_EQ(setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
            << std::strerror(errno);
        ASSERT_EQ(setxattr(out.c_str(), "user.note", "mine", 4, 0), 0) << std::strerror(errno);
        const std::vector<std::string> args{"SB", "game.smd", "out.bin"};
        run::Result result =
            writer.Root ? run::Zelmorf(args, std::nullopt, folder.Path())
                        : run::Program(AsMember(folder, std::to_string(Shared) + "," + std::to_string(Friends), args),
                                       std::nullopt, folder.Path());
        EXPECT_EQ(result.Status, 0) << result.Output;
        EXPECT_EQ(result.Errors, "");
        EXPECT_TRUE(fixture::ReadFile(out) == game);
        struct stat info = StatusOf(out);
        EXPECT_EQ(info.st_uid, writer.KeptOwner);
        EXPECT_EQ(info.st_gid, Shared);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
        // group::r-- stays r--: the mask's rw- is not the owning group's.
        EXPECT_EQ(Attribute(out, "system.posix_acl_access"), acl);
        EXPECT_EQ(Attribute(out, "user.note"), "mine");
        Names left = fixture::NamesIn(folder.Path());
        std::erase(left, ".zelmorf-as-user");
        EXPECT_EQ(left, (Names{"game.smd", "out.bin"}));
    }
}

// The writer's own file in a group the writer is not in: the owner is kept,
// the group cannot be, which standard error names, and the result stands.
TEST_F(KeptAttributes, AGroupTheWriterMayNotGiveIsNamedAndTheResultStands) {
    MakeDestination(Nobody, Shared, 0640);
    run::Result result = run::ZelmorfAsUser(folder, {"SB", "game.smd", "out.bin"});
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(result.Errors, "Zelmorf: out.bin: could not keep the group: Operation not permitted\n");
    EXPECT_TRUE(fixture::ReadFile(folder / "out.bin") == game);
    struct stat info = StatusOf(folder / "out.bin");
    EXPECT_EQ(info.st_uid, Nobody);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Another user's file that the writer may write, open to everyone, whose
// group the writer is not in: neither its owner nor its group could be
// kept, so the run refuses before anything is written; a collection skips
// the image.
TEST_F(KeptAttributes, AFileOfAnotherUserWhoseGroupCannotBeKeptIsRefused) {
    MakeDestination(Owner, Shared, 0666);
    run::Result result = run::ZelmorfAsUser(folder, {"SB", "game.smd", "out.bin"});
    EXPECT_EQ(result.Output, run::Banner + "Destination belongs to another user!\n");
    EXPECT_EQ(result.Status, 1);
    EXPECT_TRUE(fixture::ReadFile(folder / "out.bin") == earlier);
    EXPECT_EQ(StatusOf(folder / "out.bin").st_uid, Owner);

    fixture::WriteFile(folder / "game.bin", earlier);
    ASSERT_EQ(chown((folder / "game.bin").c_str(), Owner, Shared), 0);
    ASSERT_EQ(chmod((folder / "game.bin").c_str(), 0666), 0);
    run::Result collection = run::ZelmorfAsUser(folder, {"--to", "bin", "--force", "game.smd"});
    EXPECT_NE(collection.Output.find("game.smd -> game.bin  Destination belongs to another user!\n"),
              std::string::npos)
        << collection.Output;
    EXPECT_NE(collection.Output.find(", 1 skipped, 0 failed\n"), std::string::npos) << collection.Output;
    EXPECT_EQ(collection.Status, 1);
    EXPECT_TRUE(fixture::ReadFile(folder / "game.bin") == earlier);
    EXPECT_EQ(fixture::NamesIn(folder.Path()),
              (Names{".zelmorf-as-user", "game.bin", "game.smd", "out.bin"}));
}

// A sticky folder lets only a file's owner, the folder's or root replace a
// file in it: a member of the file's group, who may write the file, could
// make a new file there but never give it the name. Refused before
// anything is written, naming the folder.
TEST_F(KeptAttributes, AStickyFolderWithAnotherUsersFileIsRefusedBeforeAnythingIsWritten) {
    std::filesystem::create_directory(folder / "shared");
    ASSERT_EQ(chmod((folder / "shared").c_str(), 01777), 0);
    fixture::WriteFile(folder / "shared/out.bin", earlier);
    ASSERT_EQ(chown((folder / "shared/out.bin").c_str(), Owner, Shared), 0);
    ASSERT_EQ(chmod((folder / "shared/out.bin").c_str(), 0660), 0);
    run::Result result =
        run::Program(AsMember(folder, std::to_string(Shared), {"SB", "game.smd", "shared/out.bin"}), std::nullopt,
                     folder.Path());
    EXPECT_EQ(result.Output, run::Banner + "Runtime error 005 at 0001:0000.\n");
    EXPECT_EQ(result.Errors, "Zelmorf: shared: Operation not permitted: the folder is sticky and the file at the "
                             "name is another user's\n");
    EXPECT_EQ(result.Status, 5);
    EXPECT_TRUE(fixture::ReadFile(folder / "shared/out.bin") == earlier);
    EXPECT_EQ(fixture::NamesIn(folder / "shared"), Names{"out.bin"});
}

}  // namespace
