// Signatures in the minisign format: our checks against the format's own tool (Debian's minisign) in both
// directions, its key files read by our signer, and what the check refuses.
#include "storage/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "storage/minisign_sign.h"
#include "support/child_process.h"

namespace {

const std::string MINISIGN = "/usr/bin/minisign";

std::string bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 7)) & 0xFF);
    return s;
}

void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

const uint8_t* data_of(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

int verify_text(const std::string& key_text, const std::string& signature_text, const std::string& data) {
    MinisignPublicKey key{};
    MinisignSignature signature{};
    if (minisign_parse_public_key(key_text.data(), key_text.size(), &key) != MINISIGN_OK) return 100;
    if (minisign_parse_signature(signature_text.data(), signature_text.size(), &signature) != MINISIGN_OK)
        return MINISIGN_MALFORMED;
    return minisign_verify(key, signature, data_of(data), data.size());
}

class Minisign : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir();
        ASSERT_EQ(minisign_keygen(&secret, &pub), 0);
    }
    void TearDown() override { remove_tree(dir); }
    ChildResult tool(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
        std::vector<std::string> argv = {MINISIGN};
        argv.insert(argv.end(), args.begin(), args.end());
        RunningProgram p = start_program_with_input(argv, dir, input);
        return wait_program(p, 60);
    }
    std::string dir;
    MinisignSecretKey secret{};
    MinisignPublicKey pub{};
};

// What the tool writes by default (prehashed) and with -l (legacy), from its own unencrypted key, passes our
// check; the same files with one byte changed do not.
TEST_F(Minisign, TheToolsSignaturesPassOurCheck) {
    const std::string data = bytes(200000, 1);
    write(dir + "/f", data);
    ASSERT_EQ(tool({"-G", "-W", "-p", dir + "/k.pub", "-s", dir + "/k.key"}).status, 0);
    for (const bool legacy : {false, true}) {
        std::vector<std::string> args = {"-S", "-s", dir + "/k.key", "-m", dir + "/f", "-t", "release 9.9"};
        if (legacy) args.push_back("-l");
        const ChildResult r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string signature = read_file(dir + "/f.minisig");
        MinisignSignature parsed{};
        ASSERT_EQ(minisign_parse_signature(signature.data(), signature.size(), &parsed), MINISIGN_OK);
        EXPECT_EQ(parsed.prehashed, !legacy);
        EXPECT_EQ(parsed.trusted_comment, "release 9.9");
        const std::string key = read_file(dir + "/k.pub");
        EXPECT_EQ(verify_text(key, signature, data), MINISIGN_OK) << (legacy ? "legacy" : "prehashed");
        std::string changed = data;
        changed[123456] ^= 1;
        EXPECT_EQ(verify_text(key, signature, changed), MINISIGN_BAD_SIGNATURE);
        // The same from a file descriptor, streamed or (legacy) read whole within the bound.
        const int fd = open((dir + "/f").c_str(), O_RDONLY);
        MinisignPublicKey k{};
        ASSERT_EQ(minisign_parse_public_key(key.data(), key.size(), &k), MINISIGN_OK);
        EXPECT_EQ(minisign_verify_fd(k, parsed, fd, data.size()), MINISIGN_OK);
        lseek(fd, 0, SEEK_SET);
        EXPECT_EQ(minisign_verify_fd(k, parsed, fd, data.size() - 1),
                  legacy ? MINISIGN_READ_FAILED : MINISIGN_OK);
        close(fd);
    }
}

// Ours, in both forms, pass the tool's check, and so does a key file of ours; the tool's verify also reads
// the trusted comment we signed.
TEST_F(Minisign, OurSignaturesPassTheToolsCheck) {
    const std::string data = bytes(5000, 2);
    write(dir + "/f", data);
    write(dir + "/k.pub", minisign_public_key_text(pub));
    for (const bool prehashed : {true, false}) {
        write(dir + "/f.minisig", minisign_sign(secret, data_of(data), data.size(), prehashed, "file:f v1"));
        const ChildResult r = tool({"-V", "-p", dir + "/k.pub", "-m", dir + "/f"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("file:f v1"), std::string::npos) << r.out;
    }
    // -H: the tool insists on the prehashed form; ours is that form.
    write(dir + "/f.minisig", minisign_sign(secret, data_of(data), data.size(), true, "x"));
    EXPECT_EQ(tool({"-V", "-H", "-p", dir + "/k.pub", "-m", dir + "/f"}).status, 0);
}

// Secret key files: ours signs for the tool's verify after a round trip, and the tool signs with it; the
// tool's own unencrypted key signs for its public key through our reader. An encrypted one is not ours to
// read.
TEST_F(Minisign, SecretKeyFilesOfBothMakers) {
    const std::string data = bytes(1000, 3);
    write(dir + "/f", data);
    const std::string text = minisign_secret_key_text(secret);
    MinisignSecretKey back{};
    ASSERT_EQ(minisign_parse_secret_key(text.data(), text.size(), &back), 0);
    write(dir + "/ours.pub", minisign_public_key_text(minisign_public_of(back)));
    write(dir + "/f.minisig", minisign_sign(back, data_of(data), data.size(), true, "t"));
    EXPECT_EQ(tool({"-V", "-p", dir + "/ours.pub", "-m", dir + "/f"}).status, 0);
    write(dir + "/ours.key", text);
    ASSERT_EQ(tool({"-S", "-s", dir + "/ours.key", "-m", dir + "/f", "-x", dir + "/by-tool.minisig"}).status,
              0);
    EXPECT_EQ(verify_text(minisign_public_key_text(pub), read_file(dir + "/by-tool.minisig"), data),
              MINISIGN_OK);

    ASSERT_EQ(tool({"-G", "-W", "-p", dir + "/plain.pub", "-s", dir + "/plain.key"}).status, 0);
    const std::string plain = read_file(dir + "/plain.key");
    MinisignSecretKey s{};
    ASSERT_EQ(minisign_parse_secret_key(plain.data(), plain.size(), &s), 0);
    EXPECT_EQ(verify_text(read_file(dir + "/plain.pub"),
                          minisign_sign(s, data_of(data), data.size(), true, "t"), data),
              MINISIGN_OK);
    std::string encrypted = text;
    const size_t line2 = encrypted.find('\n') + 1;
    encrypted.replace(line2, 4, "RWRT");  // "EdSc": the KDF of a password
    EXPECT_EQ(minisign_parse_secret_key(encrypted.data(), encrypted.size(), &s), -1);
}

// What the check refuses, one fault each, against a good prehashed signature.
TEST_F(Minisign, RefusesEachFault) {
    const std::string data = bytes(3000, 4);
    const std::string key = minisign_public_key_text(pub);
    const std::string good = minisign_sign(secret, data_of(data), data.size(), true, "trusted");
    ASSERT_EQ(verify_text(key, good, data), MINISIGN_OK);

    MinisignSecretKey other{};
    MinisignPublicKey other_pub{};
    ASSERT_EQ(minisign_keygen(&other, &other_pub), 0);
    MinisignSecretKey same_id = other;  // another key presenting our key id
    memcpy(same_id.key_id, secret.key_id, sizeof same_id.key_id);
    std::string comment_changed = good;
    comment_changed.replace(comment_changed.find("trusted comment: trusted"), 24, "trusted comment: trustee");
    std::string line_changed = good;
    const size_t line2 = line_changed.find('\n') + 1;
    line_changed[line2 + 20] = line_changed[line2 + 20] == 'A' ? 'B' : 'A';

    struct Case {
        const char* what;
        std::string signature;
        std::string data;
        int result;
    };
    const Case cases[] = {
        {"one byte of the file", good, data.substr(0, 100) + "X" + data.substr(101), MINISIGN_BAD_SIGNATURE},
        {"another file", good, bytes(3000, 5), MINISIGN_BAD_SIGNATURE},
        {"another key", minisign_sign(other, data_of(data), data.size(), true, "trusted"), data,
         MINISIGN_OTHER_KEY},
        {"another key, our key id", minisign_sign(same_id, data_of(data), data.size(), true, "trusted"), data,
         MINISIGN_BAD_SIGNATURE},
        {"the trusted comment", comment_changed, data, MINISIGN_BAD_SIGNATURE},
        {"the signature line", line_changed, data, MINISIGN_BAD_SIGNATURE},
        {"truncated", good.substr(0, good.size() / 2), data, MINISIGN_MALFORMED},
        {"no global signature", good.substr(0, good.rfind('\n', good.size() - 2) + 1), data,
         MINISIGN_MALFORMED},
        {"garbage", bytes(300, 6), data, MINISIGN_MALFORMED},
        {"empty", "", data, MINISIGN_MALFORMED},
        {"a public key", key, data, MINISIGN_MALFORMED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verify_text(key, c.signature, c.data), c.result) << c.what;
    // Line ends of another system are still the same file.
    std::string crlf;
    for (char ch : good)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(verify_text(key, crlf, data), MINISIGN_OK);
}

}  // namespace
