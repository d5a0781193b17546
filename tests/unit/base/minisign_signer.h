// A minisign key pair made for one test with Debian's minisign, a folder to sign files in,
// and the public key as the launcher holds it (the Base64 of the public-key file).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"

namespace stand_in {

inline std::string base64(std::string_view bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[n & 63] : '=';
  }
  return out;
}

class Signer {
 public:
  // The folder's name is one the service stand-in agrees to serve files from.
  Signer() {
    char pattern[] = "/tmp/verdle-update-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      trouble_ = "no temporary folder";
      return;
    }
    folder_ = pattern;
    if (!run({"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()})) return;
    public_key_file_ = base::files::read_all(folder_ / "key.pub").value_or("");
  }
  ~Signer() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  bool ready() const { return trouble_.empty() && !public_key_file_.empty(); }
  const std::string& trouble() const { return trouble_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::string& public_key_file() const { return public_key_file_; }
  std::string public_key() const { return base64(public_key_file_); }

  // Writes `name` in the folder and signs it into `signature_name` with that trusted
  // comment; `legacy` makes the old, not prehashed signature.
  bool sign(const std::string& name, std::string_view content, const std::string& signature_name,
            const std::string& trusted_comment, bool legacy = false) {
    if (!std::filesystem::exists(folder_ / name) && !base::files::write_atomic(folder_ / name, content)) return false;
    std::vector<std::string> args{"-S", "-s", (folder_ / "key.sec").string(), "-m", (folder_ / name).string(),
                                  "-x", (folder_ / signature_name).string(), "-t", trusted_comment};
    if (legacy) args.insert(args.begin() + 1, "-l");
    return run(args);
  }

  std::string read(const std::string& name) const { return base::files::read_all(folder_ / name).value_or(""); }

 private:
  bool run(std::vector<std::string> args) {
    auto child = base::process::spawn({"/usr/bin/minisign", std::move(args), base::env::Environment::of_process(), {},
                                       base::process::Input::null_device});
    if (!child) {
      trouble_ = "minisign did not start: " + child.error();
      return false;
    }
    auto code = child->wait();
    if (!code || *code != 0) {
      trouble_ = "minisign failed";
      return false;
    }
    return true;
  }

  std::filesystem::path folder_;
  std::string public_key_file_;
  std::string trouble_;
};

}  // namespace stand_in

#define ASSERT_SIGNER_READY(signer) ASSERT_TRUE((signer).ready()) << (signer).trouble()
