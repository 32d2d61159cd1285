#include "host/shell/instance_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace quarnel::host {
namespace {

namespace fs = std::filesystem;

class InstanceIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quarnel-instance-id-" + std::to_string(getpid()));
    fs::create_directories(root_ / "home" / "app.ostrafell.desktop");
    fs::create_directories(root_ / "other");
    fs::create_directory_symlink(root_ / "other", root_ / "link");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string id(const fs::path& dir) {
    return instanceId("app.ostrafell.desktop", dir, root_ / "home" / "app.ostrafell.desktop");
  }
  fs::path root_;
};

TEST_F(InstanceIdTest, TheUsersOwnFolderIsTheApplicationIdItself) {
  EXPECT_EQ(id(root_ / "home" / "app.ostrafell.desktop"), "app.ostrafell.desktop");
  EXPECT_EQ(id(root_ / "home" / "." / "app.ostrafell.desktop" / ""), "app.ostrafell.desktop");
}

TEST_F(InstanceIdTest, OneFolderHasOneNameHoweverItIsSpelled) {
  std::string other = id(root_ / "other");
  // A valid D-Bus well-known name: dot-separated elements that do not start with a digit.
  EXPECT_TRUE(std::regex_match(other, std::regex(R"(app\.ostrafell\.desktop\.data_[0-9a-f]{16})")))
      << other;
  EXPECT_EQ(id(root_ / "other" / ""), other);
  EXPECT_EQ(id(root_ / "home" / ".." / "other"), other);
  EXPECT_EQ(id(root_ / "link"), other);
  fs::path cwd = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(id("other"), other);
  EXPECT_EQ(id("./other/"), other);
  fs::current_path(cwd);
}

TEST_F(InstanceIdTest, DifferentFoldersHaveDifferentNames) {
  std::string other = id(root_ / "other");
  EXPECT_NE(id(root_ / "home"), other);
  EXPECT_NE(id(root_ / "not-made-yet"), other);
  // A folder made later keeps the name it had before it existed.
  std::string later = id(root_ / "not-made-yet");
  fs::create_directory(root_ / "not-made-yet");
  EXPECT_EQ(id(root_ / "not-made-yet"), later);
  EXPECT_NE(id(root_ / "home" / "app.ostrafell.desktop-devnet"), "app.ostrafell.desktop");
}

}  // namespace
}  // namespace quarnel::host
