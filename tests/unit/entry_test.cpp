// Start-up decisions and the engine's method channel.
#include <gtest/gtest.h>

#include "app/main.h"
#include "engine/method_channel.h"
#include "engine/standard_method_codec.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

TEST(TrayArgument, WholeArgumentCaseSensitiveMatch) {
  struct {
    QStringList args;
    bool tray;
  } cases[] = {
      {{}, false},       {{"--hidden"}, true},  {{"foo", "-m"}, true}, {{"--tray"}, true},      {{"--minimized"}, true},
      {{"-tray"}, true}, {{"--HIDDEN"}, false}, {{"-M"}, false},       {{"--hidden=1"}, false}, {{"--trayx"}, false},
      {{"-mm"}, false},  {{" --tray"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::isTrayArg(c.args), c.tray) << c.args.join(' ').toStdString();
}

TEST(StandardCodec, ValuesRoundTrip) {
  const QVariantList values = {
      QVariant(),
      true,
      false,
      7,
      qint64(1) << 40,
      2.5,
      QString::fromUtf8("päth ✓"),
      QByteArray("\x00\x01", 2),
      QVariantList{1, "a", QVariant()},
      QVariantMap{{"k", 1}, {"n", QVariantList{}}},
      QString(300, 'x'),
      QString(70000, 'y'),
  };
  for (const QVariant& v : values) {
    const QVariant back = engine::StandardMessageCodec::decode(engine::StandardMessageCodec::encode(v));
    EXPECT_EQ(back, v) << v.typeName();
  }
}

TEST(StandardCodec, MalformedInputIsRejectedNotCrashed) {
  const QByteArray cases[] = {QByteArray("\x07\x05"
                                         "ab",
                                         4),
                              QByteArray("\x63"), QByteArray("\x0c\xff\xff\xff\xff\x7f", 6), QByteArray("\x04\x01", 2)};
  for (const auto& c : cases) EXPECT_THROW(engine::StandardMessageCodec::decode(c), std::runtime_error);
  EXPECT_EQ(engine::StandardMethodCodec::decodeEnvelope({}).kind, engine::MethodReply::Kind::NotImplemented);
}

TEST(MethodChannel, SuccessErrorAndNotImplementedReachTheCaller) {
  engine::BinaryMessenger messenger;
  engine::MethodChannel host(&messenger, "test/channel");
  host.setMethodCallHandler([](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    if (call.method == "echo")
      result->success(call.arguments);
    else if (call.method == "fail")
      result->error("bad", call.arguments.toString(), 5);
    else if (call.method == "failNoMessage")
      result->error("code-only");
    else if (call.method == "drop")
      return;  // dropped without answer
    else
      result->notImplemented();
  });
  engine::MethodChannel app(&messenger, "test/channel");
  EXPECT_EQ(testing::runTask(app.invokeMethod("echo", "hi")), QVariant("hi"));
  try {
    testing::runTask(app.invokeMethod("fail", "why"));
    FAIL();
  } catch (const engine::PlatformException& e) {
    EXPECT_EQ(e.code, "bad");
    EXPECT_EQ(e.message, "why");
    EXPECT_EQ(e.details, QVariant(5));
  }
  try {
    testing::runTask(app.invokeMethod("failNoMessage"));
    FAIL();
  } catch (const engine::PlatformException& e) {
    EXPECT_TRUE(e.message.isNull());
  }
  EXPECT_THROW(testing::runTask(app.invokeMethod("other")), engine::MissingPluginException);
  EXPECT_THROW(testing::runTask(app.invokeMethod("drop")), engine::MissingPluginException);
  engine::MethodChannel nobody(&messenger, "test/none");
  EXPECT_THROW(testing::runTask(nobody.invokeMethod("echo")), engine::MissingPluginException);
}

}  // namespace
}  // namespace quorvel
