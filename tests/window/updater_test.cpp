// The signed self-update against a local HTTPS feed on 127.0.0.1: a
// certificate made with openssl, minisign keys and signatures made here with
// libsodium, and a stand-in program (update_stub) that prints its version.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <elf.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context/settings.hpp"
#include "platform/unique_fd.hpp"
#include "shell/curl_api.hpp"
#include "shell/elf_program.hpp"
#include "shell/minisign.hpp"
#include "shell/self_update.hpp"
#include "shell/shown_text.hpp"
#include "shell/trial_start.hpp"
#include "tests/common/log_lines.hpp"
#include "tests/common/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace shell;

// Set by a child that quits while an install's thread is still inside the
// TLS library: what that library holds for the thread is unreachable once
// the exit handlers ran, which the leak check would report as a leak.
std::atomic<bool> g_quitting_mid_install = false;
#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer calls this hook before its check, and a nonzero answer skips the check. The exact
// name and C linkage are what let the sanitizer find it, so it has to stay outside the unnamed
// namespace. In ordinary runs the flag is false and leaks are still reported.
extern "C" int __lsan_is_turned_off() {
  return g_quitting_mid_install ? 1 : 0;
}
#endif

namespace {

// The encoded length libsodium gives counts the terminating NUL. "hello" is 5 bytes, so 9 are
// reserved, and the resize leaves the 8 characters "aGVsbG8=". Left in, the NUL would end up in
// the middle of the key and signature files built from these pieces.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The length is passed along because keys, ids and signatures may hold zero bytes, where a plain C
// string would stop.
std::string bytes_of(const unsigned char* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A minisign key pair made for the test.
struct Key {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  // Needs sodium_init() to have run, which is why the suite makes its keys in SetUpTestSuite and
  // not as globals. The id is random and not derived from the key, so a signature can name one
  // key's id while another key made it.
  Key() {
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  // Base64 is applied twice. The inner line holds 2 + 8 + 32 = 42 bytes: the algorithm, the key id
  // and the public key. The whole two-line file is then encoded again, which is the form
  // Source::public_key is given in.
  std::string public_file_b64() const {
    const auto line = b64("Ed" + bytes_of(id.data(), 8) + bytes_of(pk.data(), pk.size()));
    return b64("untrusted comment: minisign public key\n" + line + "\n");
  }

  // The defaults describe a good signature for version 0.6.0. Each field can be bent alone, so a
  // test row that changes one of them is refused for that reason and not for another.
  struct Sign {
    std::string algorithm = "ED";
    std::string trusted_comment = "timestamp:1765929600\tfile:brenvik\tversion:0.6.0";
    std::string claimed_comment;  // the comment written in the file, when not the signed one
    // When set, the signature line carries this key's id although the signing is done with the
    // secret key of the object called; a null pointer means the key's own id.
    const Key* claimed_id = nullptr;
  };

  // Builds the four lines of a signature file and encodes the whole once more. Two signatures go
  // in: one over the data, and a global one over the first signature followed by the trusted
  // comment. The second ties comment and signature together, so the version in the comment can be
  // checked before any of the build is fetched.
  std::string signature_b64(const std::string& data, const Sign& how) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    if (how.algorithm == "Ed") {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk.data());
    } else {
      // Every algorithm name other than "Ed" signs the 64-byte BLAKE2b hash of the data in place
      // of the data itself. An invented name such as "Eb" therefore comes with a well-formed
      // signature, and only its name is left to refuse.
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
    }
    const auto& key_id = how.claimed_id ? how.claimed_id->id : id;
    const std::string sig_line =
        b64(how.algorithm + bytes_of(key_id.data(), 8) + bytes_of(sig.data(), sig.size()));
    // The global signature is made over the true comment, even when another one is written into
    // the file below. With claimed_comment set, the two disagree and the comment check has to
    // fail, while the signature over the data stays valid.
    const std::string global_input = bytes_of(sig.data(), sig.size()) + how.trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    const auto& comment = how.claimed_comment.empty() ? how.trusted_comment : how.claimed_comment;
    return b64("untrusted comment: signature from the test key\n" + sig_line +
               "\ntrusted comment: " + comment + "\n" +
               b64(bytes_of(global.data(), global.size())) + "\n");
  }
};

// The temporary stream is closed at the end of its statement, so the bytes are on disk before the
// mode changes. The explicit chmod gives the exact mode whatever the umask is, and also resets the
// mode of a file that was already there.
void write_file(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << data;
  ::chmod(path.c_str(), mode);
}

// A file that cannot be opened gives an empty string and no error, so callers for whom that
// matters check the result or the file's existence themselves.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv and answers its standard output; fails the test on a non-zero exit.
std::string run(std::vector<std::string> argv) {
  // These pointers refer into the strings of `argv`, which is a copy owned by this call, so that
  // vector must not change until the program has ended. The null at the end is what tells the
  // spawn where the arguments stop.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ok = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                               &out, &err, &status, &error);
  std::string text = out ? out : "";
  // Starting the program and its exit status can fail separately: `error` is set when it could not
  // be started, while a non-zero exit leaves it null and `err` holds what was printed. The test
  // goes on after the failure is recorded, and the output collected so far is still returned.
  if (!ok || !g_spawn_check_wait_status(status, nullptr)) {
    ADD_FAILURE() << argv[0] << " failed: " << (error ? error->message : "") << (err ? err : "");
  }
  if (error) g_error_free(error);
  g_free(out);
  g_free(err);
  return text;
}

// One server process of update_server.py.
struct Server {
  // Zero stands for no running process, so stop() does nothing after a failed start or when it is
  // called again.
  GPid pid = 0;
  int port = 0;

  void start(const std::string& root, const std::string& port_file,
             const std::vector<std::string>& tls) {
    std::vector<std::string> argv = {"python3", BRENVIK_TEST_SOURCE_DIR "/update_server.py", root,
                                     port_file};
    argv.insert(argv.end(), tls.begin(), tls.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                              &pid, &error))
        << (error ? error->message : "");
    // Until it listens or ends: a busy machine may take many seconds to
    // start python and openssl's keys; two minutes only bound a hang.
    bool ended = false;
    // The port file is both the sign that the server is ready and the place its port number is
    // read from. 2400 rounds of 50 ms give the two minutes.
    for (int i = 0; i < 2400 && !fs::exists(port_file) && !ended; ++i) {
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (!ended) g_usleep(50 * 1000);
    }
    if (ended) pid = 0;
    ASSERT_TRUE(fs::exists(port_file)) << "the feed server did not start";
    port = std::stoi(read_file(port_file));
  }
  void stop() {
    if (pid) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
      pid = 0;
    }
  }
};

// The stub as built reports 0.5.0; other builds are the same bytes with
// another version written into its slot.
std::string stub_build(const std::string& version, const char* stub = BRENVIK_UPDATE_STUB) {
  std::string bytes = read_file(stub);
  const std::string mark = "brenvik-stub-version:";
  // The mark is 21 characters long, which leaves 64 - 21 = 43 bytes for the version. The
  // replacement has the same length as what it covers, so the file's size and the offsets in its
  // ELF headers stay right.
  const std::size_t slot = 64 - mark.size();
  const auto at = bytes.find(mark + "0.5.0");
  // The version text has to occur exactly once: a second copy would leave the edited program with
  // two versions, and it would be unclear which one it prints. A version may have at most 42
  // characters, so that a terminating NUL remains.
  if (at == std::string::npos || bytes.find(mark, at + 1) != std::string::npos ||
      version.size() >= slot) {
    ADD_FAILURE() << "the stub holds its version text once, with room for " << version;
    return bytes;
  }
  std::string text = version;
  // Filling up with zeros ends the printed string after the new version and wipes whatever a
  // longer one would have left in the slot.
  text.resize(slot, '\0');
  bytes.replace(at + mark.size(), slot, text);
  return bytes;
}

// The three tab-separated fields in the order the updater demands. The version appears in the file
// field as well, but the tests that expect a mismatch are answered from the last field.
std::string signed_comment(const std::string& version) {
  return "timestamp:1765929600\tfile:brenvik-" + version + "\tversion:" + version;
}

// Computed once at start-up. The old and new programs have the same size and differ in one byte,
// the middle digit of the version, so a comparison of sizes would not show which of them is
// installed; the tests compare whole contents or run the file.
const std::string kOldProgram = stub_build("0.5.0");
const std::string kNewProgram = stub_build("0.6.0");

// The certificate, servers and keys are shared by the suite, since making them is slow. What a
// test writes carries its own name: its install folder, its build and its feed in the served
// folder, so tests do not see one another's files.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    dir_ = new test_common::TempDir();
    const auto& d = *dir_;
    fs::create_directories(d / "www");
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", d / "key.pem", "-out", d / "cert.pem"});
    https_.start(d / "www", d / "https.port", {d / "cert.pem", d / "key.pem"});
    http_.start(d / "www", d / "http.port", {});
    trusted_ = new Key();
    other_ = new Key();
  }

  // The servers go first, as they still use the folder that the last delete removes.
  static void TearDownTestSuite() {
    https_.stop();
    http_.stop();
    delete trusted_;
    delete other_;
    delete dir_;
  }

  // The name becomes part of file names and URLs, so slashes, as parameterised tests have in their
  // names, are replaced. The program starts as the old build with mode 0755, which is the state
  // expect_untouched() compares against.
  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name_) {
      if (c == '/') c = '_';
    }
    install_dir_ = *dir_ / ("install-" + name_);
    fs::create_directories(install_dir_);
    program_ = install_dir_ + "/brenvik";
    write_file(program_, kOldProgram, 0755);
  }

  static std::string https_url(const std::string& file) {
    return "https://127.0.0.1:" + std::to_string(https_.port) + "/" + file;
  }
  static std::string http_url(const std::string& file) {
    return "http://127.0.0.1:" + std::to_string(http_.port) + "/" + file;
  }

  // The limits are short so that a stalled server is given up within seconds: 2 seconds below the
  // minimum speed end a transfer well before the 10 second bounds. Tests that need other limits
  // change the returned copy.
  update::Source source(const std::string& feed_url) const {
    update::Source s;
    s.endpoint = feed_url;
    s.public_key = trusted_->public_file_b64();
    s.ca_file = *dir_ / "cert.pem";
    s.limits.connect_seconds = 5;
    s.limits.feed_seconds = 10;
    s.limits.download_seconds = 10;
    s.limits.low_speed_seconds = 2;
    return s;
  }

  // Publishes a feed for `version` whose build is `served` at `build_url`
  // (by default the served file's own https address); answers the feed's URL.
  std::string publish(const std::string& version, const std::string& served,
                      const std::string& signature, std::string build_url = {}) const {
    // The build is written before the feed that names it. `signature` is not checked against
    // `served` here, so a caller can publish a pair that does not match.
    write_file(*dir_ / ("www/" + name_ + ".bin"), served);
    if (build_url.empty()) build_url = https_url(name_ + ".bin");
    const std::string feed = "{\"version\":\"" + version +
                             "\",\"notes\":\"Faster scans\",\"pub_date\":\"2026-12-01T00:00:00Z\","
                             "\"platforms\":{\"linux-x86_64\":{\"url\":\"" +
                             build_url + "\",\"signature\":\"" + signature + "\"}}}";
    write_file(*dir_ / ("www/" + name_ + ".json"), feed);
    return https_url(name_ + ".json");
  }

  // A feed offering a build large enough that an install is still writing it
  // when another starts (as from a second window a moment later), with the
  // time a busy machine's local server may need for it.
  struct LargeOffer {
    std::string bytes;
    update::Source source;
    update::Release release;
  };
  // The build is the new program followed by 32 MiB of zeros. Bytes after the end of what the ELF
  // headers describe do not keep it from starting, so it passes the program check and the trial
  // start, while the writing takes long enough to be observed. The signature covers the padding
  // too.
  LargeOffer large_offer() const {
    LargeOffer o;
    o.bytes = kNewProgram + std::string(std::size_t{32} << 20, '\0');
    o.source = source(publish("0.6.0", o.bytes, trusted_->signature_b64(o.bytes, {})));
    o.source.limits.download_seconds = 300;
    o.source.limits.low_speed_seconds = 60;
    const auto found = update::check(o.source, "0.5.0");
    if (found.release) {
      o.release = *found.release;
    } else {
      ADD_FAILURE() << found.error;
    }
    return o;
  }

  // Names of folders and links are collected as well as files, so a leftover of whatever kind
  // makes the comparison fail. The set makes the order of the directory listing irrelevant.
  std::set<std::string> installed_names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(install_dir_)) names.insert(e.path().filename());
    return names;
  }

  // The install folder holds the old program alone, byte for byte.
  void expect_untouched() const {
    EXPECT_EQ(installed_names(), std::set<std::string>{"brenvik"});
    // Comparing inside EXPECT_TRUE keeps a whole binary out of the failure text, which EXPECT_EQ
    // would print.
    EXPECT_TRUE(read_file(program_) == kOldProgram) << "the program's bytes changed";
  }

  static test_common::TempDir* dir_;
  static Server https_, http_;
  static Key* trusted_;
  static Key* other_;
  std::string name_, install_dir_, program_;
};

test_common::TempDir* UpdaterTest::dir_ = nullptr;
Server UpdaterTest::https_;
Server UpdaterTest::http_;
Key* UpdaterTest::trusted_ = nullptr;
Key* UpdaterTest::other_ = nullptr;

TEST_F(UpdaterTest, GoodUpdateInstallsAndTheProgramReportsTheNewVersion) {
  const auto feed = publish("0.6.0", kNewProgram, trusted_->signature_b64(kNewProgram, {}));
  const auto src = source(feed);
  const auto found = update::check(src, "0.5.0");
  ASSERT_EQ(found.error, "");
  ASSERT_TRUE(found.release);
  EXPECT_EQ(found.release->version, "0.6.0");
  EXPECT_EQ(found.release->current_version, "0.5.0");
  EXPECT_EQ(found.release->body, "Faster scans");
  EXPECT_EQ(found.release->date, "2026-12-01T00:00:00Z");

  std::vector<std::string> events;
  std::uint64_t received = 0;
  update::Progress progress;
  // The total is optional because a server need not state a length. This one does, and the
  // expected events below hold the exact size.
  progress.started = [&](std::optional<std::uint64_t> total) {
    events.push_back("Started " + (total ? std::to_string(*total) : "?"));
  };
  progress.chunk = [&](std::uint64_t n) { received += n; };
  progress.finished = [&] { events.push_back("Finished"); };
  const auto err = update::install(src, *found.release, {program_}, progress);
  ASSERT_FALSE(err) << *err;
  // Started and Finished are each reported once and in this order, while chunks may come in pieces
  // of unknown size; their sum is what must equal the size of the build.
  EXPECT_EQ(events, (std::vector<std::string>{"Started " + std::to_string(kNewProgram.size()),
                                              "Finished"}));
  EXPECT_EQ(received, kNewProgram.size());

  // Replaced in place, executable as before, no temporary file left.
  EXPECT_EQ(installed_names(), std::set<std::string>{"brenvik"});
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  // The mask keeps the permission bits together with set-user-id, set-group-id and sticky, so the
  // new file must have exactly 0755 and none of those three.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(run({program_}), "0.6.0\n");
}

TEST_F(UpdaterTest, PlainEd25519SignaturesAreAcceptedToo) {
  Key::Sign how;
  how.algorithm = "Ed";
  const auto src = source(publish("0.6.0", kNewProgram, trusted_->signature_b64(kNewProgram, how)));
  const auto found = update::check(src, "0.5.0");
  ASSERT_TRUE(found.release) << found.error;
  ASSERT_FALSE(update::install(src, *found.release, {program_}, {}));
  EXPECT_EQ(run({program_}), "0.6.0\n");
}

// One row of the refusal table. The bytes, signature and URL are functions, run when the row is
// reached, so the row can use the server's port and hand out bytes that differ from call to call.
struct RefusedInstall {
  const char* name;
  std::function<std::string()> served;                       // the bytes the server hands out
  std::function<std::string()> signature;                    // the feed's signature
  std::function<std::string(const std::string&)> build_url;  // from the served file's name
  std::function<void(update::Limits&)> limits;
  const char* error;
  // When true, the loop makes no statement about how much was received; only false adds the check
  // that the count stayed at zero.
  bool downloads = true;  // false: refused before a byte is fetched
  const char* offered = "0.6.0";
  const char* running = "0.5.0";
};

Key::Sign comment(const std::string& text) {
  Key::Sign how;
  how.trusted_comment = text;
  return how;
}

TEST_F(UpdaterTest, RefusedUpdatesWriteNothing) {
  const auto good_sig = [] { return trusted_->signature_b64(kNewProgram, {}); };
  const auto new_program = [] { return kNewProgram; };
  // One bit is flipped next to the end and the length stays the same, so the size cannot give the
  // change away and the signature over the whole file has to.
  const auto tampered = [] {
    std::string t = kNewProgram;
    t[t.size() - 2] ^= 1;
    return t;
  };
  const auto junk = [] {
    std::string j(4096, '\0');
    randombytes_buf(j.data(), j.size());
    return j;
  };
  // Only the machine field of the ELF header changes, and the row signs the changed bytes. The
  // signature is therefore good and the refusal comes from the program check that follows it.
  const auto other_machine = [] {
    std::string p = kNewProgram;
    const std::uint16_t arm = EM_AARCH64;
    std::memcpy(p.data() + offsetof(Elf64_Ehdr, e_machine), &arm, sizeof arm);
    return p;
  };
  const auto https = [](const std::string& f) { return https_url(f); };
  const auto no_limits = [](update::Limits&) {};
  // Rows marked false are those the feed alone can settle: key id, algorithm, trusted comment,
  // signed version and URL scheme are judged before the download. The stalled server counts zero
  // bytes too, because it sends none. A changed build can only be found out once its bytes are
  // there, so such rows leave the flag true.
  const std::vector<RefusedInstall> cases = {
      {"tampered file", tampered, good_sig, https, no_limits, "does not match its signature"},
      {"signed with another key", new_program,
       [] { return other_->signature_b64(kNewProgram, {}); }, https, no_limits,
       "not with the trusted key", false},
      {"another key claiming the trusted key id", new_program,
       [] {
         Key::Sign how;
         how.claimed_id = trusted_;
         return other_->signature_b64(kNewProgram, how);
       },
       https, no_limits, "does not match its signature", false},
      {"edited trusted comment", new_program,
       [] {
         Key::Sign how;
         how.claimed_comment = signed_comment("0.6.1");
         return trusted_->signature_b64(kNewProgram, how);
       },
       https, no_limits, "trusted comment does not match", false},
      {"unknown algorithm", new_program,
       [] {
         Key::Sign how;
         how.algorithm = "Eb";
         return trusted_->signature_b64(kNewProgram, how);
       },
       https, no_limits, "unknown algorithm", false},
      {"not a signature file", new_program, [] { return b64("hello"); }, https, no_limits,
       "not a minisign signature file", false},
      // The feed says 9.9.9 and serves an older build, validly signed long ago.
      {"replayed older build", [] { return stub_build("0.4.0"); },
       [] {
         return trusted_->signature_b64(stub_build("0.4.0"), comment(signed_comment("0.4.0")));
       },
       https, no_limits, "its signature is for version 0.4.0, not for the offered 9.9.9", false,
       "9.9.9"},
      {"signed version differs from the feed's", new_program,
       [] { return trusted_->signature_b64(kNewProgram, comment(signed_comment("0.6.1"))); }, https,
       no_limits, "its signature is for version 0.6.1, not for the offered 0.6.0", false},
      {"signature names no version", new_program,
       [] {
         return trusted_->signature_b64(kNewProgram, comment("timestamp:1765929600\tfile:brenvik"));
       },
       https, no_limits, "trusted comment has 2 tab-separated fields, not 3", false},
      {"signature names two versions", new_program,
       [] {
         return trusted_->signature_b64(kNewProgram,
                                        comment(signed_comment("0.6.0") + "\tversion:0.4.0"));
       },
       https, no_limits, "trusted comment has 4 tab-separated fields, not 3", false},
      {"signed version not newer than the running one", [] { return kOldProgram; },
       [] { return trusted_->signature_b64(kOldProgram, comment(signed_comment("0.5.0"))); }, https,
       no_limits, "its signed version 0.5.0 is not newer than the running 0.5.0", false, "0.5.0"},
      {"signed junk", junk, [] { return ""; }, https, no_limits,
       "it is not a program this machine can run: it is not an ELF program"},
      {"signed program for another machine", other_machine, [] { return ""; }, https, no_limits,
       "it is not a program this machine can run: it is built for AArch64, not for x86-64"},
      {"signed shared library", [] { return read_file(BRENVIK_UPDATE_STUB_LIBRARY); },
       [] { return ""; }, https, no_limits,
       "was refused: it is not a program this machine can run: it is a shared library, not a "
       "program. Nothing was installed."},
      {"signed first half of the program",
       [] { return kNewProgram.substr(0, kNewProgram.size() / 2); }, [] { return ""; }, https,
       no_limits, "it is not a program this machine can run: it is cut short"},
      {"build over plain http", new_program, good_sig,
       [](const std::string& f) { return http_url(f); }, no_limits, "only https", false},
      {"build larger than allowed", new_program, good_sig, https,
       [](update::Limits& l) { l.download_bytes = 8; }, "larger than the 8 bytes allowed"},
      {"server stalls mid-download", new_program, good_sig,
       [](const std::string& f) { return https_url("stall/" + f); }, no_limits,
       "the server sent less than 1024 bytes a second for 2 seconds", false},
      {"server sends 2 bytes a second", new_program, good_sig,
       [](const std::string& f) { return https_url("slow/" + f); }, no_limits,
       "the server sent less than 1024 bytes a second for 2 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called once and kept: junk() gives other random bytes on a second call, so the good
    // signature for it must be made from this very string.
    const std::string served = c.served();
    write_file(*dir_ / ("www/" + name_ + ".bin"), served);
    // The release is filled in by hand and goes straight to install(), without check(). That shows
    // install() repeats the signature and version checks itself and does not lean on an earlier
    // answer.
    update::Release rel;
    rel.version = c.offered;
    rel.current_version = c.running;
    rel.url = c.build_url(name_ + ".bin");
    rel.signature = c.signature();
    // An empty signature stands for a good one of whatever is served.
    if (rel.signature.empty()) rel.signature = trusted_->signature_b64(served, {});
    auto src = source(https_url("unused.json"));
    c.limits(src.limits);
    std::uint64_t received = 0;
    update::Progress progress;
    progress.chunk = [&](std::uint64_t n) { received += n; };
    const auto err = update::install(src, rel, {program_}, progress);
    ASSERT_TRUE(err);
    EXPECT_NE(err->find(c.error), std::string::npos) << *err;
    if (!c.downloads) {
      EXPECT_EQ(received, 0u);
    }
    expect_untouched();
  }
}

// Copied out with memcpy because the bytes of a string need not be aligned for the struct. There
// is no length check here, so the caller must pass at least a full header of 64 bytes.
Elf64_Ehdr header_of(const std::string& b) {
  Elf64_Ehdr h{};
  std::memcpy(&h, b.data(), sizeof h);
  return h;
}

// Takes the offset and count from the header at their word, which is right for the whole,
// unchanged builds it is given. A file cut before the end of its program headers must not be
// passed in.
std::vector<Elf64_Phdr> segments_of(const std::string& b) {
  const auto h = header_of(b);
  std::vector<Elf64_Phdr> out(h.e_phnum);
  std::memcpy(out.data(), b.data() + h.e_phoff, out.size() * sizeof(Elf64_Phdr));
  return out;
}

void set_entry(std::string& b, std::uint64_t entry) {
  std::memcpy(b.data() + offsetof(Elf64_Ehdr, e_entry), &entry, sizeof entry);
}

// The first loadable segment with or without code in it.
Elf64_Phdr load_segment(const std::string& b, bool code) {
  for (const auto& ph : segments_of(b)) {
    // A loadable segment counts as code when its execute flag is set. The comparison turns the
    // flag into a bool first, so that it can be matched against `code` in both senses.
    if (ph.p_type == PT_LOAD && ((ph.p_flags & PF_X) != 0) == code) return ph;
  }
  ADD_FAILURE() << "no such segment";
  return {};
}

// The bytes with the program header at `index` edited.
std::string with_segment(std::string b, std::size_t index,
                         const std::function<void(Elf64_Phdr&)>& edit) {
  // The file is edited by value, so the caller's bytes stay as they were. The header lies at the
  // table's offset plus index times 56 bytes: with the table at 64 and index 2, that is 64 + 112 =
  // 176.
  const auto h = header_of(b);
  Elf64_Phdr ph{};
  const auto at = h.e_phoff + index * sizeof ph;
  std::memcpy(&ph, b.data() + at, sizeof ph);
  edit(ph);
  std::memcpy(b.data() + at, &ph, sizeof ph);
  return b;
}

// The index of the first program header of `type` (and, for loadable ones,
// with or without code).
std::size_t segment_index(const std::string& b, std::uint32_t type, bool code = true) {
  // `code` matters for loadable segments alone and is ignored for other types. Failing to find one
  // records a test failure and gives index 0, so the caller goes on with the first header.
  const auto all = segments_of(b);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].p_type == type && (type != PT_LOAD || ((all[i].p_flags & PF_X) != 0) == code)) {
      return i;
    }
  }
  ADD_FAILURE() << "no such segment";
  return 0;
}

// The program with its interpreter's name pointing at `path`, written at
// the end of the file.
std::string with_interpreter(std::string b, const std::string& path) {
  // The path is added after the last byte, so existing offsets stay valid, and the header is
  // pointed at it. The stored size counts the terminating NUL: a path of 27 characters takes 28
  // bytes.
  const std::uint64_t at = b.size();
  b += path + '\0';
  return with_segment(b, segment_index(b, PT_INTERP), [&](Elf64_Phdr& ph) {
    ph.p_offset = at;
    ph.p_filesz = path.size() + 1;
  });
}

// A signed build whose code segment lies one byte off its page place.
std::string misaligned(std::string b) {
  // The address stays while the file offset moves by one. A segment is mapped by whole pages, so
  // the two have to agree within a page, and after this change they no longer do.
  return with_segment(b, segment_index(b, PT_LOAD), [](Elf64_Phdr& ph) { ++ph.p_offset; });
}

// A build that needs a C library this machine does not have.
std::string needing_a_missing_library(std::string b) {
  // The explicit length of 10 takes the NUL into the search, so a longer name that merely begins
  // with "libc.so.6" is left alone. Index 8 is the digit, which makes the name "libc.so.9" at the
  // same length, and each place it occurs is changed.
  const std::string name("libc.so.6\0", 10);
  for (auto at = b.find(name); at != std::string::npos; at = b.find(name, at + 1)) {
    b[at + 8] = '9';
  }
  return b;
}

#ifdef BRENVIK_UPDATE_STUB_STATIC_PIE
// Null when the build gives no such stub; tests check for that before they use the path. The same
// holds for kStatic below.
const char* const kStaticPie = BRENVIK_UPDATE_STUB_STATIC_PIE;
#else
const char* const kStaticPie = nullptr;
#endif
#ifdef BRENVIK_UPDATE_STUB_STATIC
const char* const kStatic = BRENVIK_UPDATE_STUB_STATIC;
#else
const char* const kStatic = nullptr;
#endif

// Signed builds that pass the header check but cannot start here are
// refused at their trial start; the program stays as it was.
TEST_F(UpdaterTest, BuildsThatDoNotStartHereAreRefused) {
  const auto signed_as_built = [](const std::string& bytes, const std::string& version) {
    return trusted_->signature_b64(bytes, comment(signed_comment(version)));
  };
  // The refusal names the segment by its index, which depends on how the stub was linked, so it is
  // looked up in the stub and not written into the expected text.
  const std::string code = std::to_string(segment_index(read_file(BRENVIK_UPDATE_STUB), PT_LOAD));
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> error;  // in this order
  };
  // The bytes are signed for 999.0.0 in each row, so the signature raises no objection. The
  // library's entry function returns although nothing called it, which ends in SIGSEGV. The last
  // row really is 999.0.1, and only its own answer to --version gives that away.
  const Case cases[] = {
      {"needs a library missing here",
       needing_a_missing_library(stub_build("999.0.0")),
       {"The update to version 999.0.0 was refused: it does not start on this machine: it ended "
        "with exit status 127 (",
        "error while loading shared libraries: libc.so.9: cannot open shared object file: No such "
        "file or directory). Nothing was installed."}},
      {"a misaligned code segment",
       misaligned(stub_build("999.0.0")),
       {"was refused: it is not a program this machine can run: its loadable segment " + code +
        " is misaligned"}},
      {"a shared library with an interpreter and an entry point",
       stub_build("999.0.0", BRENVIK_UPDATE_STUB_STARTING_LIBRARY),
       {"was refused: it does not start on this machine: it was ended by signal 11 (SIGSEGV). "
        "Nothing was installed."}},
      {"a build that says it is another version",
       stub_build("999.0.1"),
       {"was refused: it does not start on this machine: it answered --version with \"brenvik "
        "999.0.1\", not \"brenvik 999.0.0\". Nothing was installed."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(*dir_ / ("www/" + name_ + ".bin"), c.bytes);
    update::Release rel;
    rel.version = "999.0.0";
    rel.current_version = "0.5.0";
    rel.url = https_url(name_ + ".bin");
    rel.signature = signed_as_built(c.bytes, "999.0.0");
    const auto err = update::install(source(https_url("unused.json")), rel, {program_}, {});
    ASSERT_TRUE(err);
    // The parts are searched in turn, starting from where the previous one was found. The text
    // between them may hold what differs between machines, such as the name the loader puts before
    // its message.
    std::size_t at = 0;
    for (const auto& part : c.error) {
      at = err->find(part, at);
      EXPECT_NE(at, std::string::npos) << part << "\n in: " << *err;
    }
    expect_untouched();
  }
}

// Builds that start install and run, with or without an interpreter.
TEST_F(UpdaterTest, PositionIndependentBuildsThatAnswerTheirVersionInstall) {
  const auto signed_as_built = [](const std::string& bytes, const std::string& version) {
    return trusted_->signature_b64(bytes, comment(signed_comment(version)));
  };
  std::vector<std::pair<std::string, const char*>> builds = {{"dynamic PIE", BRENVIK_UPDATE_STUB}};
  if (kStaticPie) builds.emplace_back("static-pie", kStaticPie);
  for (const auto& [name, path] : builds) {
    SCOPED_TRACE(name);
    // Put back for each build, since the one before has already replaced the program.
    write_file(program_, kOldProgram, 0755);
    const std::string bytes = stub_build("999.0.0", path);
    // Both kinds must be position-independent files, or the test would pass without having tried
    // what its name says. Shared libraries have the same ELF type, so the check has to tell them
    // apart by something else.
    ASSERT_EQ(header_of(bytes).e_type, ET_DYN);
    const auto src = source(publish("999.0.0", bytes, signed_as_built(bytes, "999.0.0")));
    const auto found = update::check(src, "0.5.0");
    ASSERT_TRUE(found.release) << found.error;
    const auto err = update::install(src, *found.release, {program_}, {});
    EXPECT_FALSE(err) << *err;
    EXPECT_TRUE(read_file(program_) == bytes);
    EXPECT_EQ(installed_names(), std::set<std::string>{"brenvik"});
    EXPECT_EQ(run({program_, "--version"}), "brenvik 999.0.0\n");
  }
}

// Looks at the prefix alone, without judging the rest of the name. That is enough here, because
// the tests that call it put no other files with this prefix into the folder.
bool temporary_file_in(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".brenvik.update-")) return true;
  }
  return false;
}

TEST_F(UpdaterTest, TwoInstallsAtOnceEachSayWhatHappened) {
  const auto [big, src, release] = large_offer();
  // Each result is written by one thread and read after both joins, so neither needs a lock.
  // `first_done` is read while the first thread still runs and therefore has to be atomic; it also
  // ends the wait if that install stops before a temporary file is seen.
  std::optional<std::string> first, second;
  std::atomic<bool> first_done = false;
  std::thread a([&] {
    first = update::install(src, release, {program_}, {});
    first_done = true;
  });
  // The second starts once the first writes its file.
  bool writing = false;
  while (!first_done && !(writing = temporary_file_in(install_dir_))) g_usleep(200);
  std::thread b([&] { second = update::install(src, release, {program_}, {}); });
  a.join();
  b.join();
  EXPECT_TRUE(writing) << "the first install ended before the second started";
  EXPECT_FALSE(first) << *first;
  EXPECT_FALSE(second) << *second;
  EXPECT_EQ(installed_names(), std::set<std::string>{"brenvik"});
  // Both installs deliver the same bytes, so it does not matter which of them finished last. A
  // mixture of two writers, or a file cut short, would show as a difference.
  EXPECT_TRUE(read_file(program_) == big) << "the program is not the whole new build";
}

TEST_F(UpdaterTest, QuittingDuringAnInstallLeavesNoTemporaryFile) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto [big, src, release] = large_offer();
  // The statement runs in a forked child that works in the same folder, so the parent can look at
  // what it left on disk. The child exits with 2 if no temporary file was there at the moment of
  // quitting, which fails the test, as the case in question never arose.
  EXPECT_EXIT(
      {
        std::thread([&] { update::install(src, release, {program_}, {}); }).detach();
        for (int i = 0; i < 600'000 && !temporary_file_in(install_dir_); ++i) g_usleep(200);
        g_quitting_mid_install = true;
        std::exit(temporary_file_in(install_dir_) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(installed_names(), std::set<std::string>{"brenvik"});
  const std::string now = read_file(program_);
  // The quit may come before or after the new file takes the program's place, so both builds are
  // allowed, but nothing in between.
  EXPECT_TRUE(now == kOldProgram || now == big) << "the program is neither build whole";
}

// libcurl loaded at run time may be older than the options it is given: an
// option it does not take fails the transfer rather than going unset.
CURLoption g_refused_option;
// Has to be set before refusing_setopt is first called, as the options it lets through are handed
// on to this table.
const update::CurlApi* g_real_curl;

// A variadic argument must be read with the type the caller passed, and libcurl encodes that type
// in the option's number. CURLOPT_SSL_VERIFYPEER is 64, below 10000, and takes a long; numbers
// from 10000 to 29999 take pointers to data or functions; CURLOPT_MAXFILESIZE_LARGE is 30117 and
// takes a curl_off_t.
CURLcode refusing_setopt(CURL* curl, CURLoption option, ...) {
  // Answers before va_start, so there is no argument list to close on this path.
  if (option == g_refused_option) return CURLE_UNKNOWN_OPTION;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = g_real_curl->easy_setopt(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = g_real_curl->easy_setopt(curl, option, va_arg(ap, void*));
  } else {
    rc = g_real_curl->easy_setopt(curl, option, va_arg(ap, curl_off_t));
  }
  va_end(ap);
  return rc;
}

TEST_F(UpdaterTest, AnOptionTheNetworkLibraryRefusesFailsTheTransfer) {
  g_real_curl = update::system_curl();
  ASSERT_TRUE(g_real_curl);
  // A copy of the real table with one function exchanged, so the other calls still reach libcurl
  // and the refused option is the one thing that differs.
  update::CurlApi refusing = *g_real_curl;
  refusing.easy_setopt = refusing_setopt;
  const auto feed = publish("0.6.0", kNewProgram, trusted_->signature_b64(kNewProgram, {}));
  const std::pair<CURLoption, const char*> options[] = {
      {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"},
      {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER"},
      {CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT"},
      {CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE"},
  };
  for (const auto& [option, name] : options) {
    SCOPED_TRACE(name);
    g_refused_option = option;
    auto src = source(feed);
    // The first check runs with the real library, because install() needs a release and the
    // refusing table cannot fetch one. Only then is `curl` changed, and both the check and the
    // install are expected to fail.
    const auto found = update::check(src, "0.5.0");
    ASSERT_TRUE(found.release) << found.error;
    src.curl = &refusing;
    EXPECT_NE(
        update::check(src, "0.5.0").error.find(std::string("did not take the option ") + name),
        std::string::npos);
    const auto err = update::install(src, *found.release, {program_}, {});
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, "Could not fetch the update " + found.release->url +
                        ": the network library did not take the option " + name + " (" +
                        g_real_curl->easy_strerror(CURLE_UNKNOWN_OPTION) +
                        "); it may be older than Brenvik needs");
    expect_untouched();
  }
}

TEST_F(UpdaterTest, TemporaryFilesOfAnInterruptedInstallGoAtTheNextOne) {
  // A leftover is recognised by the exact prefix and six letters or digits after it.
  // ".brenvik.update-short" has only five, and the other names kept differ in the prefix.
  const std::vector<std::string> stale = {".brenvik.update-AbC123", ".brenvik.update-zzzzzz"};
  const std::vector<std::string> kept = {".brenvik.update-short", ".brenvik.updater-notes",
                                         "notes.update-ABCDEF", "brenvik.update-AbC123"};
  for (const auto& n : stale) write_file(install_dir_ + "/" + n, "half a program");
  for (const auto& n : kept) write_file(install_dir_ + "/" + n, "not ours");
  const auto src = source(publish("0.6.0", kNewProgram, trusted_->signature_b64(kNewProgram, {})));
  const auto found = update::check(src, "0.5.0");
  ASSERT_TRUE(found.release) << found.error;
  ASSERT_FALSE(update::install(src, *found.release, {program_}, {}));
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert("brenvik");
  EXPECT_EQ(installed_names(), expected);
  EXPECT_EQ(run({program_}), "0.6.0\n");
}

// Whatever an install's outcome, it first removes what earlier ones left,
// and only that: never through a link, never another user's file.
TEST_F(UpdaterTest, ARefusedInstallStillRemovesLeftoversAndNothingElse) {
  test_common::LogLines log;
  const auto at = [&](const std::string& n) { return install_dir_ + "/" + n; };
  // Moves a file's time by the given seconds. With AT_SYMLINK_NOFOLLOW the time of a link itself
  // changes and not that of the file it points to, so `outside` stays untouched by the
  // preparation.
  const auto changed = [&](const std::string& n, long seconds_from_now) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += seconds_from_now;
    const struct timespec times[2] = {now, now};
    ASSERT_EQ(::utimensat(AT_FDCWD, at(n).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << n;
  };
  // Lies beside the install folder as the target of a symbolic link in it. Its contents are
  // compared at the end, to show that the clean-up did not go through the link.
  const std::string outside = install_dir_ + "-outside";
  write_file(outside, "someone's file");
  const std::vector<std::string> stale = {".brenvik.update-AbC123", ".brenvik.update-zz09ZZ"};
  for (const auto& n : stale) {
    // Leftovers are dated an hour back, since a file newer than the running install is left alone.
    write_file(at(n), "half a program");
    changed(n, -3600);
  }
  struct Kept {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string why;
  };
  const auto file = [](const std::string& p) { write_file(p, "not ours"); };
  // The first column is the name, the second makes the file, the third is the reason the log must
  // give. "dir123", "link12" and "future" are valid six-character endings, so the name cannot be
  // what spares them; "abcdefg" has seven, and "ab_123" holds an underscore.
  std::vector<Kept> kept = {
      {".brenvik.update-dir123", [](const std::string& p) { fs::create_directory(p); },
       "not a regular file"},
      {".brenvik.update-link12", [&](const std::string& p) { fs::create_symlink(outside, p); },
       "a symbolic link"},
      {".brenvik.update-abcdefg", file, "not a name this updater makes"},
      {".brenvik.update-ab_123", file, "not a name this updater makes"},
      {".brenvik.update-future", file, "newer than this install"},
  };
  // One being written: its install holds the lock.
  const platform::UniqueFd live([&] {
    write_file(at(".brenvik.update-live12"), "half a program");
    return ::open(at(".brenvik.update-live12").c_str(), O_RDONLY | O_CLOEXEC);
  }());
  // The lock belongs to the open file, so it lasts as long as `live`, until the test ends. The
  // file is dated back as well, which leaves the lock as the only reason to keep it.
  ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
  changed(".brenvik.update-live12", -3600);
  kept.push_back(
      {".brenvik.update-live12", [](const std::string&) {}, "being written by another install"});
  // Root may hand a file to another user.
  if (::geteuid() == 0) {
    // Changing a file's owner takes root, so this row exists only in such a run. The file is a
    // regular one with a valid name and an old date, which leaves its owner as the reason to spare
    // it.
    kept.push_back({".brenvik.update-nobody",
                    [](const std::string& p) {
                      write_file(p, "not ours");
                      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                    },
                    "owned by user 65534"});
  }
  // Making a file gives it the current time, so the date is set afterwards. The "future" file is
  // passed over here and gets a time one hour ahead instead.
  for (const auto& k : kept) {
    k.make(at(k.name));
    if (k.name != ".brenvik.update-future") changed(k.name, -3600);
  }
  changed(".brenvik.update-future", 3600);

  // A shared library with a good signature is refused only after the download, so this install
  // gets far enough to write a file of its own, which must be gone as well.
  const std::string library = read_file(BRENVIK_UPDATE_STUB_LIBRARY);
  update::Release rel;
  rel.version = "0.6.0";
  rel.current_version = "0.5.0";
  rel.url = https_url(name_ + ".bin");
  rel.signature = trusted_->signature_b64(library, {});
  write_file(*dir_ / ("www/" + name_ + ".bin"), library);
  const auto err = update::install(source(https_url("unused.json")), rel, {program_}, {});
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("it is a shared library"), std::string::npos) << *err;

  std::set<std::string> expected = {"brenvik"};
  for (const auto& k : kept) expected.insert(k.name);
  EXPECT_EQ(installed_names(), expected);
  EXPECT_TRUE(read_file(program_) == kOldProgram) << "the program's bytes changed";
  EXPECT_EQ(read_file(outside), "someone's file");
  EXPECT_TRUE(fs::is_symlink(at(".brenvik.update-link12")));
  for (const auto& n : stale) {
    EXPECT_TRUE(log.has("[updater] removed " + n + ", left by an earlier install")) << n;
  }
  for (const auto& k : kept) {
    // Leaving a file alone is not silent: the log has to name it together with the reason that
    // applied.
    EXPECT_TRUE(log.has("[updater] left alone beside the program: " + k.name + ": " + k.why))
        << k.name;
  }
  fs::remove(outside);
}

// The release signing writes exactly three fields; a comment that is
// anything else is refused, whatever version it names.
TEST_F(UpdaterTest, TheTrustedCommentMustBeTheThreeFieldsTheReleaseSigningWrites) {
  struct Case {
    const char* name;
    std::string comment;
    const char* refusal;  // empty: the check finds the update
  };
  // The first row is the reference. In the others the signature itself is good, since the comment
  // is signed as written, so the refusal rests on the form alone: number of fields, order, empty
  // values, control characters and the timestamp.
  const Case cases[] = {
      {"as the release signing writes it", signed_comment("0.6.0"), ""},
      {"an extra field", signed_comment("0.6.0") + "\tnote:hi",
       "has 4 tab-separated fields, not 3"},
      {"an empty field", "timestamp:1765929600\tfile:\tversion:0.6.0",
       "has an empty \"file:\" field"},
      {"an empty version",
       "timestamp:1765929600\tfile:brenvik\tversion:", "has an empty \"version:\" field"},
      {"only the version", "version:0.6.0", "has 1 tab-separated field, not 3"},
      {"a carriage return inside", "timestamp:1765929600\tfile:brenvik\r\tversion:0.6.0",
       "holds a control character"},
      {"fields in another order", "version:0.6.0\tfile:brenvik\ttimestamp:1765929600",
       "has no \"timestamp:\" field in place 1"},
      {"a timestamp that is not a number", "timestamp:soon\tfile:brenvik\tversion:0.6.0",
       "has a timestamp that is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = source(
        publish("0.6.0", kNewProgram, trusted_->signature_b64(kNewProgram, comment(c.comment))));
    const auto r = update::check(src, "0.5.0");
    if (*c.refusal) {
      // Position 0 means that the error begins with this text, not merely that it holds it
      // somewhere.
      EXPECT_EQ(r.error.find("The update to version 0.6.0 was refused: its signature's trusted "
                             "comment " +
                             std::string(c.refusal)),
                0u)
          << r.error;
      EXPECT_FALSE(r.release);
    } else {
      EXPECT_EQ(r.error, "");
      EXPECT_TRUE(r.release);
    }
  }
}

// The failure after a redirect is the last host's, and the text says so.
TEST_F(UpdaterTest, AFailureAfterARedirectNamesTheHostThatFailed) {
  // The server is asked to send the client on to "localhost" with the same port. The feed is there
  // and would be good, but the certificate does not cover that name, so the second connection is
  // the one that fails.
  const auto first = https_url("redirect/localhost/" + name_ + ".json");
  publish("0.6.0", kNewProgram, trusted_->signature_b64(kNewProgram, {}));
  const auto r = update::check(source(first), "0.5.0");
  EXPECT_FALSE(r.release);
  const std::string lead = "Could not fetch the update feed " + first +
                           " (redirected to localhost:" + std::to_string(https_.port) + "): ";
  EXPECT_EQ(r.error.substr(0, lead.size()), lead) << r.error;
  // The certificate names 127.0.0.1 only.
  EXPECT_NE(r.error.find("localhost", lead.size()), std::string::npos) << r.error;
}

TEST_F(UpdaterTest, ChecksAnswerNewerVersionsOnlyAndRefuseUnsafeFeeds) {
  const auto sig = trusted_->signature_b64(kNewProgram, {});
  struct Case {
    const char* name;
    std::string feed_version;  // as written in the feed's JSON
    std::function<void(update::Source&)> adjust;
    bool found;
    const char* error;           // empty: the check succeeds
    std::string signature = "";  // empty: the good one for 0.6.0
  };
  const auto same = [](update::Source&) {};
  // Signs the same program for another version, for rows whose offered version is not the 0.6.0 of
  // the default signature.
  const auto signed_as = [](const std::string& version) {
    return trusted_->signature_b64(kNewProgram, comment(signed_comment(version)));
  };
  // The equal and older rows carry a signature made for 0.6.0 and still end without an error, so
  // an offer that is not newer is dropped before its signature is looked at. "v0.5.1" goes with a
  // signature for "0.5.1": the leading v does not count.
  const std::vector<Case> cases = {
      {"newer", "0.6.0", same, true, ""},
      {"newer with a v", "v0.5.1", same, true, "", signed_as("0.5.1")},
      {"with build metadata", "0.6.0+build.7-x", same, true, "", signed_as("0.6.0+build.7-x")},
      {"equal", "0.5.0", same, false, ""},
      {"older", "0.4.9", same, false, ""},
      {"pre-release of the running version", "0.5.0-rc.1", same, false, ""},
      {"feed over plain http", "0.6.0",
       [this](update::Source& s) { s.endpoint = http_url(name_ + ".json"); }, false, "only https"},
      {"feed larger than allowed", "0.6.0", [](update::Source& s) { s.limits.feed_bytes = 64; },
       false, "larger than the 64 bytes allowed"},
      {"feed server stalls", "0.6.0",
       [this](update::Source& s) { s.endpoint = https_url("stall/" + name_ + ".json"); }, false,
       "the server sent less than 1024 bytes a second for 2 seconds"},
      // With equal limits the overall one may end the transfer first.
      {"feed sent 2 bytes a second", "0.6.0",
       [this](update::Source& s) {
         // The feed's overall limit is set to the same 2 seconds as the low-speed one, so either
         // may strike first. The text expected is the low-speed one in both cases.
         s.endpoint = https_url("slow/" + name_ + ".json");
         s.limits.feed_seconds = s.limits.low_speed_seconds;
       },
       false, "the server sent less than 1024 bytes a second for 2 seconds"},
      {"certificate not trusted", "0.6.0", [](update::Source& s) { s.ca_file.clear(); }, false,
       "certificate"},
      {"not a version", "six", same, false, "no valid \"version\""},
      // Hostile versions: nothing but semantic versioning's characters, and
      // no more than 64 of them, reaches the page.
      {"NUL in the build", "9.9.9+a\\u0000b", same, false, "no valid \"version\""},
      {"line feed in the build", "9.9.9+a\\nb", same, false, "no valid \"version\""},
      {"direction override in the build", "9.9.9+\\u202eevil-0.5.0", same, false,
       "no valid \"version\""},
      {"non-ASCII letter in the pre-release", "9.9.9-\\u00e9", same, false, "no valid \"version\""},
      {"underscore in the build", "9.9.9+a_b", same, false, "no valid \"version\""},
      {"65 characters", "9.9.9+" + std::string(59, 'a'), same, false, "no valid \"version\""},
      {"900 kB of build", "9.9.9+" + std::string(900'000, 'a'),
       [](update::Source& s) { s.limits.feed_bytes = 1 << 21; }, false, "no valid \"version\""},
      // The signature decides: an offer it does not vouch for is an error.
      {"feed claims 9.9.9 for an older signed build", "9.9.9", same, false,
       "The update to version 9.9.9 was refused: its signature is for version 0.4.0, not for the "
       "offered 9.9.9.",
       trusted_->signature_b64(stub_build("0.4.0"), comment(signed_comment("0.4.0")))},
      {"signed version differs", "0.6.0", same, false,
       "its signature is for version 0.7.0, not for the offered 0.6.0", signed_as("0.7.0")},
      {"signature names no version", "0.6.0", same, false,
       "trusted comment has 2 tab-separated fields, not 3",
       trusted_->signature_b64(kNewProgram, comment("timestamp:1765929600\tfile:brenvik"))},
      {"signature by another key", "0.6.0", same, false, "not with the trusted key",
       other_->signature_b64(kNewProgram, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src =
        source(publish(c.feed_version, kNewProgram, c.signature.empty() ? sig : c.signature));
    // Runs after publish(), so a row can point the source at another URL for the feed just
    // written, or change its limits.
    c.adjust(src);
    const auto r = update::check(src, "0.5.0");
    if (*c.error) {
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    } else {
      EXPECT_EQ(r.error, "");
    }
    // A version that is not newer gives neither a release nor an error, so the two results have to
    // be checked separately.
    EXPECT_EQ(r.release.has_value(), c.found);
    expect_untouched();
  }
}

TEST_F(UpdaterTest, ProgramOwnedByThePackageManagerIsNotReplaced) {
  // The package lists are kept beside the install folder, not in it, as expect_untouched() allows
  // nothing there but the program.
  const auto db = install_dir_ + "-dpkg";
  fs::create_directories(db);
  write_file(db + "/coreutils.list", "/.\n/usr\n/usr/bin/ls\n");
  // The file is named for the package and its architecture. The expected message says "brenvik",
  // so the part from the colon on is cut off. The list of the other package shows that a package
  // counts only if it names this very path.
  write_file(db + "/brenvik:amd64.list", "/.\n/usr/bin\n" + program_ + "\n");
  const auto src = source(publish("0.6.0", kNewProgram, trusted_->signature_b64(kNewProgram, {})));
  const auto found = update::check(src, "0.5.0");
  ASSERT_TRUE(found.release);
  bool downloaded = false;
  update::Progress progress;
  // Started is the first sign of a download, so the flag staying false shows that ownership was
  // checked before anything was fetched.
  progress.started = [&](std::optional<std::uint64_t>) { downloaded = true; };
  const auto err = update::install(src, *found.release, {program_, db}, progress);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "Brenvik cannot update itself: " + program_ +
                      " belongs to the system package \"brenvik\". Update it with the system's "
                      "package manager instead.");
  EXPECT_FALSE(downloaded);
  expect_untouched();
  fs::remove_all(db);
}

// What `work` answers in a child once `prepare` has run there (answering 0,
// or the child's exit status when it cannot): the child's exit status and
// the text.
std::pair<int, std::string> text_in_child(const std::function<int()>& prepare,
                                          const std::function<std::string()>& work) {
  // The text comes back through a pipe. The parent closes its copy of the writing end, or its read
  // loop would never see the end. It reads everything before it waits, so a text larger than the
  // pipe holds cannot leave parent and child waiting for each other.
  int fds[2];
  if (::pipe(fds) != 0) return {-1, ""};
  const pid_t child = ::fork();
  if (child < 0) return {-1, ""};
  if (child == 0) {
    ::close(fds[0]);
    // The child leaves with _exit, so the exit handlers and unwritten output it inherited from the
    // test program do not run or appear twice.
    if (const int code = prepare()) _exit(code);
    const std::string text = work();
    if (::write(fds[1], text.data(), text.size()) < 0) _exit(4);
    _exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives 128 plus the signal's number, as shells do, which keeps it
  // apart from the small codes used here: 3 and 77 from the preparations and 4 for a failed write.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

// What replace_refusal answers in such a child.
std::pair<int, std::string> refusal_in_child(const std::string& program,
                                             const std::function<int()>& prepare) {
  // An empty text means that the program may be replaced, because a nullopt cannot be sent through
  // the pipe.
  return text_in_child(prepare, [&] { return update::replace_refusal({program}).value_or(""); });
}

// A private mount namespace in which `dir` is bound onto itself with `flags`
// added: 0, or 77 when this machine gives none.
int bind_in_own_namespace(const std::string& dir, unsigned long flags) {
  // A user without root's rights may mount only inside a user namespace of their own, so one is
  // added for them.
  const int ns = CLONE_NEWNS | (::geteuid() == 0 ? 0 : CLONE_NEWUSER);
  const char* d = dir.c_str();
  // The steps build on one another, and && stops at the first that fails. The tree is made private
  // so that the mounts stay in this namespace. The flags take a second call, since the kernel
  // ignores most of them when a bind mount is first made.
  const bool bound = ::unshare(ns) == 0 &&
                     ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     ::mount(d, d, nullptr, MS_BIND, nullptr) == 0 &&
                     ::mount(nullptr, d, nullptr, MS_BIND | MS_REMOUNT | flags, nullptr) == 0;
  return bound ? 0 : 77;
}

// Root may write anywhere: the check runs in a child that is "nobody".
TEST_F(UpdaterTest, ProgramInAFolderTheUserCannotWriteIsNotReplaced) {
  ::chmod(install_dir_.c_str(), 0755);
  ::chmod(dir_->path().c_str(), 0755);
  const auto [status, text] = refusal_in_child(program_, [this] {
    // The group is changed first, as the right to change it is gone once the user is no longer
    // root. A test run by an ordinary user owns the folder, so the write permission is taken from
    // the folder instead, and the parent gives it back.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
    if (::geteuid() != 0) ::chmod(install_dir_.c_str(), 0555);
    return 0;
  });
  ::chmod(install_dir_.c_str(), 0755);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(text, "Brenvik cannot update itself: the folder " + install_dir_ +
                      " that holds it is not writable (Permission denied (os error 13)). Update "
                      "it as the user who installed it.");
  expect_untouched();
}

// A folder on a read-only file system: seen in a child with a mount
// namespace of its own, where the folder is bound read-only.
TEST_F(UpdaterTest, ProgramOnAReadOnlyFileSystemIsNotReplaced) {
  const auto [status, text] =
      refusal_in_child(program_, [this] { return bind_in_own_namespace(install_dir_, MS_RDONLY); });
  // Code 77 comes from the preparation, before the check has run, so it says nothing about the
  // updater and the test is skipped. Another non-zero code is a failure.
  if (status == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(status, 0);
  EXPECT_EQ(text, "Brenvik cannot update itself: the folder " + install_dir_ +
                      " that holds it is on a read-only file system (Read-only file system (os "
                      "error 30)). Install the new version in a folder that can be written to.");
  expect_untouched();
}

// A folder where programs may not run: the install says so before it
// downloads, and a trial start there names the folder, not the build.
TEST_F(UpdaterTest, AFolderWhereProgramsMayNotRunIsNamed) {
  // Written before the child binds the folder, and with a correct answer and mode 0755, so the
  // mount is the only thing that keeps it from starting.
  const std::string script = install_dir_ + "/script";
  write_file(script, "#!/bin/sh\necho 'brenvik 1.2.3'\n", 0755);
  const auto [status, text] =
      text_in_child([this] { return bind_in_own_namespace(install_dir_, MS_NOEXEC); },
                    [&] {
                      // Both answers come from the same child, because the noexec mount exists
                      // only in its namespace. The line feed between them lets one comparison
                      // check both.
                      return update::replace_refusal({program_}).value_or("") + "\n" +
                             update::trial_start_refusal(script, "1.2.3").value_or("");
                    });
  ::unlink(script.c_str());
  if (status == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(status, 0);
  EXPECT_EQ(text, "Brenvik cannot update itself: the folder " + install_dir_ +
                      " that holds it does not allow programs to run (its file system is mounted "
                      "noexec). Move Brenvik to a folder where programs may run and update it "
                      "there, or replace the program file with the new version yourself.\n"
                      "the folder " +
                      install_dir_ +
                      " does not allow programs to run (its file system is mounted noexec)");
  expect_untouched();
}

// Started through the dynamic loader, /proc/self/exe names the loader: the
// install refuses and says how to update instead; both files stay as they
// were. Started directly, the same program updates itself.
TEST_F(UpdaterTest, AStartThroughTheLoaderIsRefused) {
  const auto feed = publish("0.6.0", kNewProgram, trusted_->signature_b64(kNewProgram, {}));
  const std::string probe = install_dir_ + "/probe";
  // A copy in the test's own folder, so that the path in the message is known and the file an
  // install might wrongly replace is not the system's loader.
  const std::string loader = install_dir_ + "/ld-copy";
  const std::string probe_bytes = read_file(BRENVIK_UPDATE_PROBE);
  const std::string loader_bytes = read_file(fs::canonical("/lib64/ld-linux-x86-64.so.2"));
  ASSERT_FALSE(loader_bytes.empty());
  write_file(probe, probe_bytes, 0755);
  write_file(loader, loader_bytes, 0755);
  const std::vector<std::string> args = {feed, trusted_->public_file_b64(), *dir_ / "cert.pem",
                                         "0.5.0"};

  // The loader is the program started and the probe is its first argument, so the kernel records
  // the loader as the running executable.
  std::vector<std::string> through = {loader, probe};
  through.insert(through.end(), args.begin(), args.end());
  EXPECT_EQ(run(through), "Brenvik cannot update itself: it was started through " + loader +
                              " (as through the dynamic loader), not from its own program file, "
                              "so the file to replace is not known. Start the program file "
                              "itself to update it, or replace that file with the new version "
                              "yourself.\n");
  EXPECT_TRUE(read_file(loader) == loader_bytes) << "the loader copy changed";
  EXPECT_TRUE(read_file(probe) == probe_bytes) << "the program changed";

  std::vector<std::string> direct = {probe};
  direct.insert(direct.end(), args.begin(), args.end());
  // The probe replaces its own file, so afterwards its path holds the new stub. Running from that
  // file does not prevent it, because another file takes the name while the old one stays in use.
  EXPECT_EQ(run(direct), "installed\n");
  EXPECT_TRUE(read_file(probe) == kNewProgram) << "the program was not replaced";
  EXPECT_TRUE(read_file(loader) == loader_bytes) << "the loader copy changed";
  fs::remove(probe);
  fs::remove(loader);
}

// A trial that puts another file at its own path, then answers as expected:
// what lies there is not the checked build, and is not installed.
TEST_F(UpdaterTest, ATrialThatSwapsItsOwnFileIsRefused) {
  // Its answer to --version is right, so the trial itself finds nothing wrong. What gives it away
  // is that the file under the temporary name is no longer the one that was checked; without that
  // comparison the script would be installed under a valid signature.
  const std::string bytes = stub_build("999.0.0", BRENVIK_UPDATE_STUB_SWAPS_ITSELF);
  const auto src = source(publish(
      "999.0.0", bytes, trusted_->signature_b64(bytes, comment(signed_comment("999.0.0")))));
  const auto found = update::check(src, "0.5.0");
  ASSERT_TRUE(found.release) << found.error;
  const auto err = update::install(src, *found.release, {program_}, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(*err,
            "The update to version 999.0.0 was refused: its file beside the program was replaced "
            "while it was tried. Nothing was installed.");
  expect_untouched();
}

// The ids "<pid> <pid>" a hanging trial start wrote beside `install_dir`,
// once it has.
std::vector<pid_t> wait_for_trial(const std::string& install_dir) {
  // The stub writes under another name and renames, so once this file exists it is complete. After
  // 600,000 waits of 200 µs, about two minutes, the result is an empty list, and callers treat a
  // size other than 2 as a failure.
  const std::string file = install_dir + ".trial-pids";
  for (int i = 0; i < 600'000 && !fs::exists(file); ++i) g_usleep(200);
  std::istringstream in(read_file(file));
  std::vector<pid_t> pids;
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

// Whether `pid` is gone (or a zombie its parent has yet to reap).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The line reads "pid (name) state ...", and the name may itself hold spaces and brackets. The
  // last closing bracket ends it, so for "42 (a) b) Z 1" the state is the Z two characters further
  // on.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A quit, or a restart, while an update's trial start hangs: the trial's
// process group goes with the program rather than outliving it.
TEST_F(UpdaterTest, TheTrialEndsWithAQuitAndBeforeARestart) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string bytes = stub_build("999.0.0", BRENVIK_UPDATE_STUB_HANGS);
  const auto src = source(publish(
      "999.0.0", bytes, trusted_->signature_b64(bytes, comment(signed_comment("999.0.0")))));
  const auto found = update::check(src, "0.5.0");
  ASSERT_TRUE(found.release) << found.error;
  const auto release = *found.release;
  const std::string pids_file = install_dir_ + ".trial-pids";
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restart" : "quit");
    // The ids of the first round must not be there in the second, or the wait would end at once
    // with processes that are long gone.
    fs::remove(pids_file);
    // The program: an install under way, then a quit or a restart in place.
    const auto program = [&] {
      std::thread([&] { update::install(src, release, {program_}, {}); }).detach();
      // The child quits only once the trial has started its helper and written both ids, so there
      // is a process group to end. Status 2 tells that this point was never reached.
      if (wait_for_trial(install_dir_).size() != 2) std::exit(2);
      g_quitting_mid_install = true;
      if (!restart) std::exit(0);  // the exit handler ends what an install left
      // What the program does before it starts again in place.
      update::discard_unfinished_installs();
      const char* argv[] = {BRENVIK_UPDATE_STUB, nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      // Reached only if execv fails. When it succeeds, the stub takes over the process and exits
      // with 0, so both rounds expect the same status. An exec runs no exit handlers, which is why
      // the restart has to end the trial by a call of its own.
      std::exit(3);
    };
    EXPECT_EXIT(program(), ::testing::ExitedWithCode(0), "");
    const auto pids = wait_for_trial(install_dir_);
    ASSERT_EQ(pids.size(), 2u);
    bool gone = false;
    // 300 rounds of 100 ms give both processes 30 seconds to disappear. The signal and the end of
    // a process are not one step, so a single look could come too early.
    for (int i = 0; i < 300 && !gone; ++i) {
      gone = process_gone(pids[0]) && process_gone(pids[1]);
      if (!gone) g_usleep(100 * 1000);
    }
    EXPECT_TRUE(gone) << "the trial start outlived the program";
    // If the check failed, the processes are ended here, so that they do not go on sleeping after
    // the tests.
    for (const pid_t p : pids) {
      if (!process_gone(p)) ::kill(p, SIGKILL);
    }
    expect_untouched();
  }
  fs::remove(pids_file);
}

// Whether `text` is fit to be shown: no control character, no direction
// override or isolate, and at most `limit` characters.
void expect_shown_safely(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    EXPECT_FALSE(c < 0x20 || c == 0x7f) << "a control character at " << i;
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Leaving them out
    // counts characters and not bytes, so "é" counts once.
    if ((c & 0xc0) != 0x80) ++characters;
    if (c == 0xe2 && i + 2 < text.size()) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      const auto b2 = static_cast<unsigned char>(text[i + 2]);
      // The bytes e2 80 aa to e2 80 ae are U+202A to U+202E, and e2 81 a6 to e2 81 a9 are U+2066
      // to U+2069. Other marks from the same block, such as U+200F, are not counted as faults.
      const bool embedding = b1 == 0x80 && b2 >= 0xaa && b2 <= 0xae;
      const bool isolate = b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9;
      EXPECT_FALSE(embedding || isolate) << "a direction mark at " << i;
    }
  }
  EXPECT_LE(characters, limit);
}

// The feed is not signed: a URL made to look like the window's own words,
// and notes with controls in them, reach the page as plain text.
TEST_F(UpdaterTest, FeedTextIsShownWithoutControlsOrDirectionMarksAndCutShort) {
  const std::string bait = "Update installed. Restart to finish.";
  // The feed carries a direction override and a line feed as JSON escapes in front of the bait,
  // and a long tail that would push the reason out of sight if the URL were shown whole.
  const std::string url = https_url("\\u202e\\n" + bait + std::string(600'000, 'a'));
  const std::string feed =
      "{\"version\":\"0.6.0\",\"notes\":\"Faster\\n\\tscans\\u0007\\u2066x\","
      "\"pub_date\":\"\\u202e2026\",\"platforms\":{\"linux-x86_64\":{\"url\":\"" +
      url + "\",\"signature\":\"" + trusted_->signature_b64(kNewProgram, {}) + "\"}}}";
  write_file(*dir_ / ("www/" + name_ + ".json"), feed);
  const auto src = source(https_url(name_ + ".json"));
  const auto found = update::check(src, "0.5.0");
  ASSERT_TRUE(found.release) << found.error;
  // Release notes keep their lines.
  EXPECT_EQ(found.release->body, "Faster\n\tscansx");
  EXPECT_EQ(found.release->date, "2026");
  const auto err = update::install(src, *found.release, {program_}, {});
  ASSERT_TRUE(err);
  const std::string lead =
      "Could not fetch the update https://127.0.0.1:" + std::to_string(https_.port) + "/" + bait +
      "aaa";
  // The two control characters before the bait are gone from the shown URL. The ellipsis followed
  // by a colon, checked next, shows that the URL was cut and that the reason still comes after it.
  EXPECT_EQ(err->substr(0, lead.size()), lead);
  EXPECT_NE(err->find("a…: "), std::string::npos) << *err;
  expect_shown_safely(*err, 1000);
  expect_untouched();
}

TEST(ShownText, DropsControlsAndDirectionMarksAndCutsLongText) {
  const auto repeat = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // The limit of 200 counts characters, and the ellipsis comes on top of it: 201 two-byte letters
  // become 200 and the mark, not 100. Each byte that is not valid UTF-8 turns into one U+FFFD, so
  // a sequence broken off after two bytes gives two of them.
  const Case cases[] = {
      {"plain", "https://example.org/a b", "https://example.org/a b"},
      {"controls", "a\nb\r\tc\x1b[31md\x7f", "abc[31md"},
      {"a C1 control", "a\xc2\x85z", "az"},
      {"overrides and isolates",
       "\xe2\x80\xaa"
       "a\xe2\x80\xae"
       "b\xe2\x81\xa6"
       "c\xe2\x81\xa9",
       "abc"},
      {"other marks stay",
       "a\xe2\x80\x8f"
       "b",
       "a\xe2\x80\x8f"
       "b"},
      {"bytes that are not UTF-8",
       "a\xff"
       "b\xe2\x80",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd\xef\xbf\xbd"},
      {"an overlong sequence", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"200 characters", std::string(200, 'x'), std::string(200, 'x')},
      {"201 characters", std::string(201, 'x'), std::string(200, 'x') + "…"},
      {"201 characters of two bytes", repeat("\xc3\xa9", 201), repeat("\xc3\xa9", 200) + "…"},
      {"201 bytes that are not UTF-8", std::string(201, '\xc3'), repeat("\xef\xbf\xbd", 200) + "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(c.text), c.shown) << c.name;
  }
  // The block form keeps line feeds and tabs, which shown() drops; other controls and the
  // direction marks go in both.
  EXPECT_EQ(shown_block("a\n\tb\x01\xe2\x80\xae"), "a\n\tb");
}

// The downloaded file is started once before it replaces the program.
TEST(TrialStart, OnlyAProgramThatAnswersItsVersionPasses) {
  test_common::TempDir dir;
  write_file(dir / "hostile", "\xe2\x80\xae\nUpdate installed." + std::string(600'000, 'e'));
  // A folder whose path alone is longer than a quote may be.
  const std::string deep = std::string(150, 'd') + "/" + std::string(150, 'e');
  struct Case {
    const char* name;
    std::string script;
    std::string refusal;  // empty: it passes; "*": only shown safely
    mode_t mode = 0755;
    std::string folder = {};  // below the test's folder
  };
  // Each script is the body of a shell program that is started with --version. A row passes if the
  // first line on standard output is exactly the expected answer. The rows with unusual output
  // show that the refusal tells the cases apart: nothing printed, only blank lines, the wrong
  // stream, or characters that cannot be seen.
  const Case cases[] = {
      {"answers its version", "echo 'brenvik 1.2.3'", ""},
      {"more lines after the answer", "echo 'brenvik 1.2.3'; echo more", ""},
      // Nothing of ours reaches it: no environment, no input.
      {"an empty environment and input",
       "[ -z \"$BRENVIK_TRIAL_PROBE\" ] && ! read x && echo 'brenvik 1.2.3'", ""},
      {"another version", "echo 'brenvik 1.2.4'",
       "it answered --version with \"brenvik 1.2.4\", not \"brenvik 1.2.3\""},
      {"no answer", "exit 0",
       "it printed nothing for --version, where \"brenvik 1.2.3\" was expected"},
      // What cannot be seen is shown, so the two texts never read the same.
      {"a carriage return", "printf 'brenvik 1.2.3\\r\\n'",
       "it answered --version with \"brenvik 1.2.3\\r\", not \"brenvik 1.2.3\""},
      {"a byte-order mark", "printf '\\357\\273\\277brenvik 1.2.3\\n'",
       "it answered --version with \"<U+FEFF>brenvik 1.2.3\", not \"brenvik 1.2.3\""},
      {"the answer on standard error only", "echo 'brenvik 1.2.3' >&2",
       "it printed nothing on standard output for --version, only on standard error (brenvik "
       "1.2.3), where \"brenvik 1.2.3\" was expected"},
      {"blank lines before the answer", "echo; echo; echo 'brenvik 1.2.3'",
       "it printed 2 blank lines before \"brenvik 1.2.3\" for --version, where \"brenvik 1.2.3\" "
       "was expected as the first line"},
      {"blank lines alone", "echo",
       "it printed only blank lines for --version, where \"brenvik 1.2.3\" was expected"},
      // The loader names the program twice; its reason outlasts a long folder.
      {"a loader's reason in a long folder",
       "echo \"$0: /lib/x86_64-linux-gnu/libc.so.6: version \\`GLIBC_2.99' not found (required "
       "by $0)\" >&2; exit 1",
       "it ended with exit status 1 (/lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.99' not "
       "found (required by program))",
       0755, deep},
      {"a loader's refusal",
       "echo 'x: error while loading shared libraries: libz.so.9: cannot open' >&2\necho >&2\nexit "
       "127",
       "it ended with exit status 127 (x: error while loading shared libraries: libz.so.9: cannot "
       "open)"},
      {"a crash", "kill -SEGV $$", "it was ended by signal 11 (SIGSEGV)"},
      {"a hang", "exec /bin/sleep 60",
       "it did not end within 1 second of being started with --version"},
      {"hostile error text", "/bin/cat '" + dir / "hostile" + "' >&2; exit 1", "*"},
      {"not executable", "echo 'brenvik 1.2.3'",
       "it could not be started (Permission denied (os error 13))", 0644},
  };
  ::setenv("BRENVIK_TRIAL_PROBE", "ours", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = dir / (c.folder.empty() ? "program" : c.folder + "/program");
    // The folder is made first because the row with the long path needs two levels that are not
    // there yet. The other rows share one path, which is written anew each time with the row's own
    // mode.
    fs::create_directories(fs::path(program).parent_path());
    ::unlink(program.c_str());
    write_file(program, "#!/bin/sh\n" + c.script + "\n", c.mode);
    // The limit of one second keeps the hanging row short: its script would otherwise sleep for 60
    // seconds. It is also the number that appears in that row's message.
    const auto r = update::trial_start_refusal(program, "1.2.3", std::chrono::seconds(1));
    if (c.refusal == "*") {
      ASSERT_TRUE(r);
      // The cut text in the brackets is not spelled out in the row, so only the beginning is
      // compared, and the rest just has to be fit to show.
      EXPECT_EQ(r->rfind("it ended with exit status 1 (", 0), 0u) << *r;
      expect_shown_safely(*r, 1000);
    } else {
      EXPECT_EQ(r.value_or(""), c.refusal);
    }
  }
  ::unsetenv("BRENVIK_TRIAL_PROBE");
}

TEST(SelfUpdateVersions, CompareAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numbers compare as numbers, so 0.10.0 is above 0.9.9 and rc.2 below rc.10. A pre-release is
  // below its release, a word ranks above a number, and a longer list of fields above its own
  // beginning. Build metadata and a leading v make no difference.
  const Case cases[] = {
      {"0.5.0", "0.5.0", 0},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.5.0-rc.1", "0.5.0", -1},
      {"0.5.0-rc.2", "0.5.0-rc.10", -1},
      {"0.5.0-alpha", "0.5.0-1", 1},
      {"0.5.0-a.b", "0.5.0-a", 1},
      {"0.5.0+build.7", "0.5.0", 0},
      {"v2.0.0", "2.0.0", 0},
  };
  for (const auto& c : cases) {
    const auto a = update::parse_version(c.a), b = update::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(update::compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    // The pair is compared the other way round as well, so that an ordering that holds in one
    // direction only does not pass.
    EXPECT_EQ(update::compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // "1.2.3+" has 6 characters and 58 follow, which makes exactly the 64 allowed; the same text
  // with one more letter is in the refused list below.
  const std::string sixty_four = "1.2.3+" + std::string(58, 'a');
  EXPECT_TRUE(update::parse_version(sixty_four));
  // The entry with a NUL is built with an explicit length of 9, since a plain literal would end at
  // the NUL and become "1.2.3+a", which is a valid version.
  for (const std::string& bad : std::vector<std::string>{
           "", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01",
           "1.2.3+", "1.2.3+a..b", "1.2.3+a_b", "1.2.3+a b", "1.2.3-a\xe2\x80\xae",
           "1.2.3+\xc3\xa9", std::string("1.2.3+a\0b", 9), "1.2.3+a\nb", sixty_four + "a"}) {
    EXPECT_FALSE(update::parse_version(bad)) << bad;
  }
}

// The bytes of a position-independent program with its PIE mark cleared: to
// the loader, now a shared library.
std::string without_pie_mark(std::string b) {
  for (const auto& ph : segments_of(b)) {
    if (ph.p_type != PT_DYNAMIC) continue;
    // The dynamic section is a row of fixed-size entries, and the bound makes sure that a whole
    // entry is left before it is copied. Only the PIE bit is cleared, so the other flags in the
    // same entry stay.
    for (auto at = ph.p_offset; at + sizeof(Elf64_Dyn) <= ph.p_offset + ph.p_filesz;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d{};
      std::memcpy(&d, b.data() + at, sizeof d);
      if (d.d_tag != DT_FLAGS_1) continue;
      d.d_un.d_val &= ~std::uint64_t{DF_1_PIE};
      std::memcpy(b.data() + at, &d, sizeof d);
      return b;
    }
  }
  ADD_FAILURE() << "no DT_FLAGS_1 entry";
  return b;
}

// Gives an empty string for a stub that was not built, so the caller can test the path first and
// still name it here.
std::string built(const char* path) {
  return path ? read_file(path) : std::string();
}

TEST(ProgramCheck, OnlyAWholeExecutableOfThisMachineWithItsInterpreterPasses) {
  const std::string stub = read_file(BRENVIK_UPDATE_STUB);
  ASSERT_GT(stub.size(), sizeof(Elf64_Ehdr));
  const std::string library = read_file(BRENVIK_UPDATE_STUB_LIBRARY);
  ASSERT_EQ(header_of(library).e_type, ET_DYN);
  // Takes the bytes by value, applies the edit and returns the copy, so rows do not affect one
  // another.
  const auto edited = [&](auto edit, std::string b) {
    edit(b);
    return b;
  };
  const auto set16 = [](std::string& b, std::size_t at, std::uint16_t v) {
    std::memcpy(b.data() + at, &v, sizeof v);
  };
  // The interpreter's name, rewritten in place to one that is not here.
  const auto missing_interpreter = [&](std::string& b) {
    const auto at = b.find("/lib64/ld-linux-x86-64.so.2");
    ASSERT_NE(at, std::string::npos);
    // Both names have 27 characters, so the replacement moves nothing else in the file.
    b.replace(at, 27, "/lib64/ld-linux-x86-64.so.9");
  };
  // The last segment's bytes gone, with the section headers' mark, so the
  // segment check alone can tell.
  const auto last_segment_cut = [&] {
    std::string b = stub;
    const std::uint64_t none = 0;
    // With the section header offset at zero the file claims to have no section headers. Otherwise
    // the cut would be reported as section headers past the end, which is found before the
    // segments are looked at.
    std::memcpy(b.data() + offsetof(Elf64_Ehdr, e_shoff), &none, sizeof none);
    std::uint64_t end = 0;
    for (const auto& ph : segments_of(b)) {
      if (ph.p_type == PT_LOAD) end = std::max<std::uint64_t>(end, ph.p_offset + ph.p_filesz);
    }
    b.resize(end - 1);
    return b;
  };
  const std::string loads = [&] {
    std::string n;
    for (std::size_t i = 0; const auto& ph : segments_of(stub)) {
      // Overwritten at each loadable segment, so the index of the last one remains, which is the
      // one the cut above damages.
      if (ph.p_type == PT_LOAD) n = std::to_string(i);
      ++i;
    }
    return n;
  }();
  // Interpreters that cannot start a program: a script, a data file and a
  // program that needs an interpreter itself.
  test_common::TempDir dir;
  write_file(dir / "script", "#!/bin/sh\nexit 0\n", 0755);
  write_file(dir / "data", std::string(4096, 'x'), 0755);
  write_file(dir / "program", stub, 0755);
  const auto code = segment_index(stub, PT_LOAD);
  const auto code_segment = segments_of(stub)[code];
  const auto with_code = [&](const std::function<void(Elf64_Phdr&)>& edit) {
    return with_segment(stub, code, edit);
  };
  const std::string code_name = "its loadable segment " + std::to_string(code);
  struct Case {
    const char* name;
    std::string bytes;
    std::string refusal;  // empty: a program this machine runs
  };
  // Most rows change one field of a good program. 1171 program headers of 56 bytes are 65,576,
  // just over 65,536, where 1170 would still fit. The wrapping row asks for a size so large that
  // address plus size can pass 2^64: from address 0x1000 the sum comes out as 0, so comparing the
  // end alone would accept it.
  const Case cases[] = {
      {"the stub as built", stub, ""},
      {"its interpreter named at another place",
       with_interpreter(stub, "/lib64/ld-linux-x86-64.so.2"), ""},
      // What the kernel checks before it maps a program.
      {"code segment one byte off its page place", misaligned(stub),
       code_name + " is misaligned: its place in the file and its address differ within a page"},
      {"more bytes in the file than in memory",
       with_code([](Elf64_Phdr& ph) { ph.p_memsz = ph.p_filesz - 1; }),
       code_name + " holds more bytes in the file than in memory"},
      {"a segment past the user address space",
       with_code([](Elf64_Phdr& ph) { ph.p_memsz = 0x7ffffffff000 - ph.p_vaddr + 1; }),
       code_name + " reaches past the addresses a program may use"},
      {"a segment wrapping around the address space",
       with_code([](Elf64_Phdr& ph) { ph.p_memsz = ~std::uint64_t{0} - 0xfff; }),
       code_name + " reaches past the addresses a program may use"},
      {"entry in the zero-filled tail of the code",
       edited(
           [&](std::string& b) {
             // The segment is made larger in memory than in the file, and the entry is placed 16
             // bytes into the part that the system fills with zeros. The address lies inside the
             // segment, yet no code from the file is there.
             b = with_code([](Elf64_Phdr& ph) { ph.p_memsz = ph.p_filesz + 0x1000; });
             set_entry(b, code_segment.p_vaddr + code_segment.p_filesz + 16);
           },
           stub),
       "its entry point lies outside its code"},
      {"program headers larger than 64 KiB",
       edited([&](std::string& b) { set16(b, offsetof(Elf64_Ehdr, e_phnum), 1171); }, stub),
       "its program headers take 65576 bytes, more than the 65536 the system reads"},
      {"a shell script as interpreter", with_interpreter(stub, dir / "script"),
       "its interpreter " + dir / "script" + " cannot start a program: it is not an ELF program"},
      {"a data file as interpreter", with_interpreter(stub, dir / "data"),
       "its interpreter " + dir / "data" + " cannot start a program: it is not an ELF program"},
      {"an ordinary program as interpreter", with_interpreter(stub, dir / "program"),
       "its interpreter " + dir / "program" +
           " cannot start a program: it names an interpreter of its own"},
      {"a shell script", "#!/bin/sh\necho 0.6.0\n", "it is not an ELF program"},
      {"too short for a header", stub.substr(0, 40),
       "it is cut short: its ELF header ends past the end of the file"},
      {"32-bit", edited([](std::string& b) { b[EI_CLASS] = ELFCLASS32; }, stub),
       "it is a 32-bit program: this update is for another kind of machine"},
      {"big-endian", edited([](std::string& b) { b[EI_DATA] = ELFDATA2MSB; }, stub),
       "its byte order is not this machine's"},
      {"another machine",
       edited([&](std::string& b) { set16(b, offsetof(Elf64_Ehdr, e_machine), EM_RISCV); }, stub),
       "it is built for RISC-V, not for x86-64"},
      {"an object file",
       edited([&](std::string& b) { set16(b, offsetof(Elf64_Ehdr, e_type), ET_REL); }, stub),
       "it is an object file, not a program"},
      {"a core dump",
       edited([&](std::string& b) { set16(b, offsetof(Elf64_Ehdr, e_type), ET_CORE); }, stub),
       "it is a core dump, not a program"},
      {"an ELF file of another type",
       edited([&](std::string& b) { set16(b, offsetof(Elf64_Ehdr, e_type), 0xfe00); }, stub),
       "it is an ELF file of type 65024, not an executable"},
      {"program headers past the end", stub.substr(0, sizeof(Elf64_Ehdr) + 8),
       "it is cut short: its program headers end past the end of the file"},
      {"the first half of the program", stub.substr(0, stub.size() / 2),
       "it is cut short: its section headers end past the end of the file"},
      {"a loadable segment past the end", last_segment_cut(),
       "it is cut short: its loadable segment " + loads + " ends past the end of the file"},
      {"an interpreter that is not here", edited(missing_interpreter, stub),
       "its interpreter /lib64/ld-linux-x86-64.so.9 is not on this machine (No such file or "
       "directory (os error 2))"},
      {"a shared library", library, "it is a shared library, not a program"},
      {"no entry point", edited([](std::string& b) { set_entry(b, 0); }, stub),
       "it has no entry point"},
      {"entry beyond every segment",
       edited([](std::string& b) { set_entry(b, std::uint64_t{1} << 46); }, stub),
       "its entry point lies outside its code"},
      {"entry in a segment without code",
       edited([](std::string& b) { set_entry(b, load_segment(b, false).p_vaddr + 16); }, stub),
       "its entry point lies outside its code"},
  };
  for (const auto& c : cases) {
    const auto r = elf::program_refusal(
        {reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()});
    // The whole text is compared, so a row also fails if the program is refused for another reason
    // than the one it was made for.
    EXPECT_EQ(r.value_or(""), c.refusal) << c.name;
  }
}

// Programs without an interpreter: static, position-independent or not.
TEST(ProgramCheck, StaticProgramsPassAndAnUnmarkedOneIsALibrary) {
  if (!kStaticPie || !kStatic) GTEST_SKIP() << "the toolchain does not link static programs";
  const std::string pie = built(kStaticPie), plain = built(kStatic);
  // The two types are checked first, because the test is about telling them apart: a plain static
  // program has the type of a fixed executable, while a static-pie has the type a shared library
  // has and is recognised by its PIE mark alone.
  ASSERT_EQ(header_of(pie).e_type, ET_DYN);
  ASSERT_EQ(header_of(plain).e_type, ET_EXEC);
  const auto refusal = [](const std::string& b) {
    return elf::program_refusal({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
  };
  EXPECT_EQ(refusal(pie), std::nullopt);
  EXPECT_EQ(refusal(plain), std::nullopt);
  EXPECT_EQ(refusal(without_pie_mark(pie)), "it is a shared library, not a program");
  EXPECT_EQ(run({kStaticPie}), "0.5.0\n");
}

// Compares the check on a path with the one on bytes: it adds what only the file system knows,
// namely whether the file is there, is a regular file and may be executed. For the half program
// and the library the reasons are those of the byte check.
TEST(ProgramCheck, AFileMustAlsoBeExecutable) {
  test_common::TempDir dir;
  const std::string program = dir / "brenvik";
  write_file(program, read_file(BRENVIK_UPDATE_STUB), 0755);
  EXPECT_EQ(elf::program_file_refusal(program), std::nullopt);
  EXPECT_EQ(elf::program_file_refusal(dir / "gone"),
            "it cannot be opened (No such file or directory (os error 2))");
  EXPECT_EQ(elf::program_file_refusal(dir.path()), "it is not a regular file");
  // What a restart finds after an install of a part of a program, or of a library.
  const std::string stub = read_file(BRENVIK_UPDATE_STUB);
  write_file(dir / "half", stub.substr(0, stub.size() / 2), 0755);
  EXPECT_EQ(elf::program_file_refusal(dir / "half"),
            "it is cut short: its section headers end past the end of the file");
  write_file(dir / "library", read_file(BRENVIK_UPDATE_STUB_LIBRARY), 0755);
  EXPECT_EQ(elf::program_file_refusal(dir / "library"), "it is a shared library, not a program");
  ::chmod(program.c_str(), 0644);
  // Without an execute bit the system refuses even root, so the result does not depend on who runs
  // the tests.
  EXPECT_EQ(elf::program_file_refusal(program),
            "it is not executable (Permission denied (os error 13))");
}

TEST(SelfUpdateKeys, TheContextsKeyIsAMinisignKey) {
  // Also what the plug-in checks when the program starts.
  const auto key = minisign::parse_public_key(lib::settings::kUpdaterPublicKey);
  // The parser answers one of two types, the key or a text saying why there is none, so the type
  // has to be checked before std::get, which throws on the other one.
  ASSERT_TRUE(std::holds_alternative<minisign::PublicKey>(key));
  EXPECT_EQ(minisign::key_id_text(std::get<minisign::PublicKey>(key).key_id), "BACD59442530FFB9");
  EXPECT_TRUE(std::holds_alternative<std::string>(minisign::parse_public_key("bm90IGEga2V5")));
}

}  // namespace
