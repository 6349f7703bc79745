/*
 * Generates real keys with ssh-keygen in a temporary folder and checks that
 * PrivateKeyFile::isEncrypted is true for the ones given a passphrase and false for the rest. The
 * same test then passes it a text file, a path that doesn't exist and a FIFO, which must all give
 * false.
 */
#include "VelmoraCore/SSH/PrivateKeyFile.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Support/Subprocess.hpp"

using namespace velmora;
using namespace velmora::test;

// Keys as ssh-keygen writes them, in each of its formats, with and without a passphrase.
TEST(PrivateKeyFile, TellsEncryptedKeysInEveryFormatSshKeygenWrites) {
    TemporaryDirectory folder;
    struct Case {
        std::string type;
        std::string format;  // ssh-keygen -m; empty for its own format
        std::string passphrase;
    };
    const std::vector<Case> cases = {
        {"ed25519", "", ""},        {"ed25519", "", "geheim"}, {"rsa", "", ""},
        {"rsa", "", "geheim"},      {"rsa", "PEM", ""},        {"rsa", "PEM", "geheim"},
        {"ecdsa", "PEM", "geheim"}, {"rsa", "PKCS8", ""},      {"rsa", "PKCS8", "geheim"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A fresh name per case, because ssh-keygen asks before it overwrites an existing key
        // file.
        const auto path = folder.path() / ("key" + std::to_string(index++));
        std::vector<std::string> argv = {"ssh-keygen", "-q",         "-t", c.type,
                                         "-N",         c.passphrase, "-f", path.string()};
        // The size is for RSA alone: ed25519 keys have a fixed length, and 2048 isn't a valid
        // ECDSA size.
        if (c.type == "rsa")
            argv.insert(argv.end(), {"-b", "2048"});
        if (!c.format.empty())
            argv.insert(argv.end(), {"-m", c.format});
        const ProcessResult made = runProcess(argv);
        ASSERT_EQ(made.exitStatus, 0) << made.output;
        EXPECT_EQ(PrivateKeyFile::isEncrypted(path.string()), !c.passphrase.empty())
            << c.type << " " << c.format << " " << readFile(path).substr(0, 80);
    }
    // The marker of an encrypted PEM key, but without a BEGIN line around it, so finding that text
    // alone mustn't count.
    writeFile(folder.path() / "text", "Proc-Type: 4,ENCRYPTED but no armour\n");
    EXPECT_FALSE(PrivateKeyFile::isEncrypted((folder.path() / "text").string()));
    EXPECT_FALSE(PrivateKeyFile::isEncrypted((folder.path() / "missing").string()));
    // A pipe with no writer used to hold the connecting thread for ever.
    ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(PrivateKeyFile::isEncrypted((folder.path() / "pipe").string()));
}
