// The reader of the app's own files: what is not a regular file, or is over its cap, is
// refused at once and in words; a read that would block fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/utils/app_file_reader.h"

namespace quorvel {
namespace {

// Reads on a thread of its own: a reader that blocks leaves that thread behind and fails.
std::optional<AppFileRead> readWithin(const QString& path, qint64 cap, std::chrono::seconds deadline) {
  // The promise is shared with the thread, because the thread may outlive this call. A promise on
  // this stack would be gone when a late read tried to set it.
  auto promise = std::make_shared<std::promise<AppFileRead>>();
  std::future<AppFileRead> result = promise->get_future();
  // Detached, with path and cap copied. A future from std::async would wait in its destructor, and
  // a blocked read would then hang the test after all.
  std::thread([promise, path, cap] { promise->set_value(readAppFile(path, cap)); }).detach();
  if (result.wait_for(deadline) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// A failed ASSERT leaves this helper and not the calling test. The file is flushed and closed when
// f goes out of scope.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

TEST(AppFileReader, ReadsOnlyRegularFilesWithinTheCapAndNeverBlocks) {
  QTemporaryDir dir;
  const QString d = dir.path();
  // The files of 1024 and 1025 bytes pin the limit: a file of exactly the cap is read, one more
  // byte is refused.
  constexpr qint64 kCap = 1024;
  writeBytes(d + "/plain", "{\"a\":1}\n");
  writeBytes(d + "/empty", "");
  writeBytes(d + "/at-cap", QByteArray(kCap, 'x'));
  writeBytes(d + "/over-cap", QByteArray(kCap + 1, 'x'));
  // Opening a pipe for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/fifo").constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(d + "/fifo", d + "/link-to-fifo"));
  // A device that never reaches its end, so reading until the end would not return.
  ASSERT_TRUE(QFile::link("/dev/zero", d + "/zero"));
  ASSERT_TRUE(QDir(d).mkdir("folder"));
  ASSERT_TRUE(QFile::link(d + "/plain", d + "/link-to-plain"));
  // A link whose target does not exist counts as missing, just like a name that is not there, and
  // gives no reason text.
  ASSERT_TRUE(QFile::link(d + "/nowhere", d + "/dangling"));

  using O = AppFileRead::Outcome;
  const struct {
    const char* name;
    O outcome;
    QByteArray bytes;
    const char* why;
  } cases[] = {
      {"plain", O::read, "{\"a\":1}\n", ""},
      {"empty", O::read, "", ""},
      {"at-cap", O::read, QByteArray(kCap, 'x'), ""},
      {"link-to-plain", O::read, "{\"a\":1}\n", ""},
      {"over-cap", O::refused, {}, "it is larger than 1 KiB"},
      {"fifo", O::refused, {}, "it is a named pipe, not a file"},
      {"link-to-fifo", O::refused, {}, "it is a named pipe, not a file"},
      {"zero", O::refused, {}, "it is a device, not a file"},
      {"folder", O::refused, {}, "it is a folder, not a file"},
      {"missing", O::missing, {}, ""},
      {"dangling", O::missing, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = readWithin(d + '/' + c.name, kCap, std::chrono::seconds(5));
    // The result is dereferenced below, so a timeout has to end the test here.
    ASSERT_TRUE(got) << "the read blocked";
    EXPECT_EQ(got->outcome, c.outcome);
    EXPECT_EQ(got->bytes, c.bytes);
    EXPECT_EQ(got->why, QString::fromUtf8(c.why));
  }
}

// The name is free again after the first move, so a folder can take it and be moved as well. The
// second one gets the suffix -2 because the first name is taken.
TEST(AppFileReader, AnUnreadableFileIsKeptAsideWithoutReplacingAnEarlierOne) {
  QTemporaryDir dir;
  const QString state = dir.path() + "/state.json";
  ASSERT_EQ(::mkfifo(QFile::encodeName(state).constData(), 0600), 0);
  // asideName works out the name and moves nothing: keepAside returns the same name right after
  // it.
  EXPECT_EQ(asideName(state), QString("state.json.unreadable"));
  EXPECT_EQ(keepAside(state), QString("state.json.unreadable"));
  ASSERT_TRUE(QDir(dir.path()).mkdir("state.json"));
  EXPECT_EQ(asideName(state), QString("state.json.unreadable-2"));
  EXPECT_EQ(keepAside(state), QString("state.json.unreadable-2"));
  EXPECT_FALSE(QFileInfo::exists(state));
  struct stat st;
  // lstat looks at the entry itself without opening it, so the pipe cannot block the check. It
  // shows that the first file kept aside is still the pipe.
  ASSERT_EQ(::lstat(QFile::encodeName(state + ".unreadable").constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(QFileInfo(state + ".unreadable-2").isDir());
  EXPECT_FALSE(keepAside(dir.path() + "/missing"));
}

}  // namespace
}  // namespace quorvel
