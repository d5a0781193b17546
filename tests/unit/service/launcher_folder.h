// A launcher's folder of its own for each test, and the stand-in service to talk to.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "service/requests.h"
#include "unit/base/service_stand_in.h"

namespace service::testing {

// The one token the stand-in knows.
inline const std::string kTestToken = "verdle_5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";
// Well formed, and unknown to the stand-in.
inline const std::string kOtherToken = "verdle_0123456789abcdef0123456789abcdef01234567";

inline Endpoint stand_in_site(const std::string& suffix = "") {
  auto& s = stand_in::Service::shared();
  return Endpoint{s.base() + suffix, s.certificate()};
}

class LauncherFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "verdle-social-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    dir_ = home_ / ".zindleapps";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  void put_token_file(const std::string& content) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "verdle-token", std::ios::binary) << content;
  }
  // The file's bytes, or "<missing>".
  std::string token_file() const { return base::files::read_all(dir_ / "verdle-token").value_or("<missing>"); }

  std::filesystem::path home_, dir_;
};

}  // namespace service::testing
