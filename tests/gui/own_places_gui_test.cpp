// The user's own places on screen: the real add dialog driven against loopback cameras, the
// list's stars, marks, menu and favourites filter, and "Pick on map".
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <atomic>
#include <thread>

#include "app/providers/app_state.h"
#include "app/screens/home_screen.h"
#include "app/services/image_cache.h"
#include "app/services/own_catalogue.h"
#include "app/utils/app_paths.h"
#include "app/widgets/add_webcam_dialog.h"
#include "app/widgets/list_pane.h"
#include "app/widgets/theme.h"
#include "app/widgets/toast.h"
#include "app/widgets/webcam_map.h"
#include "app/widgets/webcam_tile.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/app_state_access.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::HttpTestServer;
using testing::spinUntil;

// Drives the real add dialog, list, map and home screen over one AppState and a loopback server,
// and checks both what the widgets show and what reaches the state and the places file. SetUp puts
// two shipped places straight into the state without running its start-up, so own places added by
// a test come after them, from index 2. Tests that write the state's fields directly must pass the
// change on themselves, by notifyListeners or by filling the list's model again. Network checks
// finish later than the click that starts them, so results are waited for with spinUntil.
class OwnPlacesGui : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(AppPaths::configDir());
    // Keeps the map's tile requests on this machine. It has to be set before a test builds a
    // screen or a map.
    qputenv("QUORVEL_TILE_BASE_URL", "http://127.0.0.1:9");
    const std::string good = testing::makeJpeg(1280, 720).toStdString();
    // The picture is captured by value because the handler is called long after SetUp has returned
    // and its locals are gone.
    server.get("/harbour/image.jpg",
               [good](const httplib::Request&, httplib::Response& res) { res.set_content(good, "image/jpeg"); });
    server.get("/gone.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    // The first address ends in image.jpg just like the harbour camera's, which sets up the clash
    // of cache file names tested below. The two positions lie far apart, so "the nearest place"
    // has a clear answer.
    testing::fieldsOf(state).shippedWebcams = {Webcam{"Swiss Alps", "http://127.0.0.1:9/alps/image.jpg", 46.5, 7.9},
                                               Webcam{"Lake Tahoe", "http://127.0.0.1:9/tahoe.jpg", 39.1, -120.0}};
    // Both lists are written because nothing merges them here: with no own places yet, the merged
    // list equals the shipped one.
    testing::fieldsOf(state).webcams = state.shippedWebcams();
    testing::fieldsOf(state).monitors = {QSizeF(1920, 1080)};
  }
  // Environment variables belong to the whole process, so a value left set would reach the tests
  // that run next.
  void TearDown() override { qunsetenv("QUORVEL_TILE_BASE_URL"); }

  // Types into the dialog's fields and presses "Add"; waits until the check is over.
  void submit(AddWebcamDialog& d, const QString& address, const QString& name = {}, const QString& lat = {},
              const QString& lng = {}) {
    // The first element spells out std::pair, and that fixes the type the remaining braces are
    // converted to.
    for (auto [field, text] :
         {std::pair{"addressField", address}, {"nameField", name}, {"latField", lat}, {"lngField", lng}}) {
      auto* edit = d.findChild<QLineEdit*>(field);
      // keyClicks adds to what the field holds, and one dialog is submitted many times, so the old
      // text goes first. An empty argument then leaves the field really empty.
      edit->clear();
      QTest::keyClicks(edit, text);
    }
    auto* add = d.findChild<QPushButton*>("addButton");
    QTest::mouseClick(add, Qt::LeftButton);
    // The wait ends in two ways: the button is enabled again after a refusal, or the place is
    // saved. A failed ASSERT here leaves just this helper, not the test that called it.
    ASSERT_TRUE(spinUntil([&] { return add->isEnabled() || d.isSaved(); }));
    QApplication::processEvents();
  }

  // Members are built from top to bottom and destroyed in reverse, so the temporary home is there
  // before the state is made and outlives it, and so does the server.
  testing::TempHome home;
  HttpTestServer server;
  AppState state;
};

TEST_F(OwnPlacesGui, TheDialogSaysEachProblemAndSavesOnlyAReadablePicture) {
  AddWebcamDialog dialog(state, std::nullopt);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Empty fields look empty: no placeholder that could pass for a value.
  for (const char* field : {"addressField", "nameField", "latField", "lngField"}) {
    auto* edit = dialog.findChild<QLineEdit*>(field);
    // The pattern refuses a placeholder with a digit in it, or with the sample words, as those
    // could be taken for something already filled in.
    EXPECT_FALSE(edit->placeholderText().contains(QRegularExpression(QStringLiteral("[0-9]|example|harbour"))))
        << field << ": " << edit->placeholderText().toStdString();
    EXPECT_FALSE(edit->accessibleName().isEmpty()) << field;
  }
  const QString good = server.url("/harbour/image.jpg");
  // The rows run in order on one dialog. Those with a missing or impossible position use the
  // address that does work, so that the request count after the loop proves the position is
  // checked before the network is asked.
  const struct {
    QString address;
    QString lat;
    QString lng;
    QString error;
  } refused[] = {
      {QStringLiteral("harbour.example/cam.jpg"), "54.32", "10.14", "This is not an http or https address"},
      // The place is required: an empty field is not 0 (the sea off Africa).
      {good, {}, {}, AddWebcamDialog::kPlaceMissing},
      {good, "54.32", {}, "The longitude is missing: type both numbers, or pick the place on the map"},
      {good, {}, "0", "The latitude is missing: type both numbers, or pick the place on the map"},
      {good, QStringLiteral("95"), "10.14", "The latitude must be a number from -90 to 90"},
      {server.url("/gone.jpg"), "54.32", "10.14", "The server answered 404 Not Found"},
      {QStringLiteral("http://127.0.0.1:9/tahoe.jpg"), "54.32", "10.14",
       "This address is already in the list as \"Lake Tahoe\": it is now selected"},
  };
  for (const auto& r : refused) {
    submit(dialog, r.address, QStringLiteral("Harbour"), r.lat, r.lng);
    // The exact sentence is compared, so a row refused for the wrong reason fails too.
    EXPECT_EQ(dialog.errorText(), r.error);
    EXPECT_FALSE(dialog.isSaved());
    // Checked after every row: a refusal must not leave even an empty places file behind.
    EXPECT_FALSE(QFileInfo::exists(OwnCatalogueFile::path())) << r.error.toStdString();
  }
  EXPECT_EQ(server.requestCount("/harbour/image.jpg"), 0) << "nothing is fetched for a place that is not given";
  EXPECT_EQ(state.selectedIndex(), 1);  // the listed address chose its place

  submit(dialog, server.url("/harbour/image.jpg"), QStringLiteral("Harbour"), QStringLiteral("54.32"),
         QStringLiteral("10.14"));
  ASSERT_TRUE(dialog.isSaved()) << dialog.errorText().toStdString();
  EXPECT_EQ(dialog.errorText(), QString());
  // These are the dimensions of the JPEG the server sent, not of the scaled preview. The sign
  // between them is not ASCII, hence fromUtf8.
  EXPECT_EQ(dialog.findChild<QLabel*>("pictureSize")->text(), QString::fromUtf8("1280×720"));
  EXPECT_TRUE(dialog.findChild<QLabel*>("picturePreview")->isVisible());
  // Plainly done: one "Done" button, the default, with the keyboard on it.
  auto* done = dialog.findChild<QPushButton*>("addButton");
  // This is the same button that submit pressed. It keeps its object name after the save and
  // changes its text and its job.
  EXPECT_EQ(done->text(), "Done");
  EXPECT_TRUE(done->isEnabled() && done->isDefault());
  EXPECT_FALSE(dialog.findChild<QPushButton*>("cancelButton")->isVisible());
  EXPECT_EQ(dialog.progressText(), QStringLiteral("Added: Harbour"));
  // Two shipped places and the new one, which is appended and so sits at index 2.
  ASSERT_EQ(state.webcams().size(), 3);
  const Webcam added = state.webcams()[2];
  EXPECT_TRUE(added.own);
  EXPECT_EQ(added.location, "Harbour");
  EXPECT_DOUBLE_EQ(added.lat, 54.32);
  EXPECT_EQ(state.selectedIndex(), 2);
  // Its name collides with a shipped place's file: a cache file of its own, filled by the
  // one download the dialog made.
  EXPECT_NE(added.fileName(), state.webcams()[0].fileName());
  EXPECT_TRUE(QFileInfo::exists(ImageCache::fileFor(added)));
  EXPECT_EQ(server.requestCount("/harbour/image.jpg"), 1);
  // Read back from disk: the file holds the user's place alone, without the two shipped ones.
  EXPECT_EQ(OwnCatalogueFile::read().webcams.size(), 1);
}

// The place without typing numbers (a listed place's position by its name, or a click on the
// map with the dialog out of the way and a pin on the point), and a check that says what it
// waits for, counted on the app's clock.
TEST_F(OwnPlacesGui, ThePlaceIsCopiedOrPickedAndTheCheckSaysWhatItWaitsFor) {
  HomeScreen screen(state);
  screen.resize(1100, 720);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  screen.openPlaceDialog();
  AddWebcamDialog* dialog = nullptr;
  // The dialog is looked up among the screen's children until it appears. The assignment inside
  // the condition keeps the pointer that was found.
  ASSERT_TRUE(spinUntil([&] { return (dialog = screen.findChild<AddWebcamDialog*>()) != nullptr; }));
  auto* lat = dialog->findChild<QLineEdit*>("latField");
  auto* lng = dialog->findChild<QLineEdit*>("lngField");

  auto* near = dialog->findChild<QLineEdit*>("nearField");
  // Typed in lower case although the place is "Lake Tahoe": the lookup ignores case. Its position
  // 39.1, -120 is then written with five decimals.
  QTest::keyClicks(near, QStringLiteral("lake tahoe"));
  QTest::keyClick(near, Qt::Key_Return);
  EXPECT_EQ(lat->text(), "39.10000");
  EXPECT_EQ(lng->text(), "-120.00000");
  // Had Return also reached the default button, the form would have been submitted without an
  // address and an error would show here.
  EXPECT_EQ(dialog->errorText(), QString()) << "Return in the name field pressed Add";
  // The letter is added to the text already there, giving "lake tahoex". A name must match as a
  // whole, and a failed lookup leaves the earlier numbers alone.
  QTest::keyClicks(near, QStringLiteral("x"));
  QTest::keyClick(near, Qt::Key_Return);
  EXPECT_EQ(dialog->errorText(), QStringLiteral("No listed place is called \"lake tahoex\""));
  EXPECT_EQ(lat->text(), "39.10000");

  auto* map = screen.findChild<WebcamMap*>("webcamMap");
  ASSERT_TRUE(map);
  // Taken in global coordinates, because the frame geometry of a top-level window is global as
  // well.
  const QRect mapArea(map->mapToGlobal(QPoint(0, 0)), map->size());
  // The overlap of the dialog's frame and the map in square pixels, or 0 when they are apart.
  auto covered = [&] {
    const QRect over = dialog->frameGeometry().intersected(mapArea);
    return over.isEmpty() ? 0 : over.width() * over.height();
  };
  dialog->move(mapArea.center() - QPoint(dialog->width() / 2, dialog->height() / 2));  // right over the map
  const int before = covered();
  // There must be an overlap to start with, or the comparison with half of it would mean nothing.
  ASSERT_GT(before, 0);
  QTest::mouseClick(dialog->findChild<QPushButton*>("pickOnMap"), Qt::LeftButton);
  EXPECT_TRUE(dialog->isVisible());
  // The dialog need not leave the map entirely: giving up more than half of the overlap is enough.
  EXPECT_LT(covered(), before / 2) << "the dialog still covers the map it asks to click";
  // The signal is sent directly instead of clicking a pixel, so the coordinates are exact whatever
  // the map's zoom and projection.
  Q_EMIT map->mapView()->mapClicked(GeoPoint{60.5, 5.25});
  EXPECT_EQ(lat->text(), "60.50000");
  EXPECT_EQ(lng->text(), "5.25000");
  EXPECT_TRUE(dialog->isVisible());
  ASSERT_TRUE(map->pickedPoint().has_value());
  EXPECT_EQ(*map->pickedPoint(), (GeoPoint{60.5, 5.25}));
  EXPECT_TRUE(map->pickedPin()->isVisible());

  // A camera slow to answer: the line names its host and counts the seconds.
  std::atomic<bool> release{false};
  const std::string picture = testing::makeJpeg(640, 360).toStdString();
  // Holds the answer back until release is set, for at most 1000 sleeps of 10 ms, about ten
  // seconds, so a failing test cannot block the server for good. The flag is atomic because the
  // test sets it while the handler is polling it on another thread.
  server.get("/slow.jpg", [&release, picture](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content(picture, "image/jpeg");
  });
  // Installed before "Add" is pressed, so the wait is measured on this clock from its start. The
  // handler's sleeps take real time and add nothing to the count.
  testing::ScopedManualClock time;
  dialog->findChild<QLineEdit*>("addressField")->setText(server.url("/slow.jpg"));
  dialog->findChild<QLineEdit*>("nameField")->setText(QStringLiteral("Fjord"));
  QTest::mouseClick(dialog->findChild<QPushButton*>("addButton"), Qt::LeftButton);
  const QString host = QUrl(server.url("/slow.jpg")).host();
  // Read straight after the click with no event loop in between: the line must be there from the
  // first moment.
  EXPECT_EQ(dialog->progressText(), QStringLiteral("Waiting for %1… 0 s").arg(host));
  // Twelve seconds pass without waiting for them. Processing events lets the dialog refresh its
  // line to "12 s".
  time.clock.advance(std::chrono::seconds(12));
  QApplication::processEvents();
  EXPECT_EQ(dialog->progressText(), QStringLiteral("Waiting for %1… 12 s").arg(host));
  release = true;
  // An error ends the wait as well, so a refusal fails at once with its text instead of running
  // into the timeout.
  ASSERT_TRUE(spinUntil([&] { return dialog->isSaved() || !dialog->errorText().isEmpty(); }))
      << dialog->progressText().toStdString();
  EXPECT_TRUE(dialog->isSaved()) << dialog->errorText().toStdString();
  EXPECT_EQ(dialog->progressText(), QStringLiteral("Added: Fjord"));
  ASSERT_GE(state.selectedIndex(), 0);
  EXPECT_EQ(state.webcams()[state.selectedIndex()].location, "Fjord");
  // 60.5 comes from the click on the map, which replaced the 39.1 copied by name earlier.
  EXPECT_DOUBLE_EQ(state.webcams()[state.selectedIndex()].lat, 60.5);
  // "Done" closes it and adds nothing more; the new place stays chosen.
  const int places = state.webcams().size();
  QTest::mouseClick(dialog->findChild<QPushButton*>("addButton"), Qt::LeftButton);
  EXPECT_EQ(state.webcams().size(), places);
  EXPECT_EQ(state.webcams()[state.selectedIndex()].location, "Fjord");
  // The dialog may be deleted some time after the click that closed it, so its disappearance is
  // waited for. The pin goes with it.
  ASSERT_TRUE(spinUntil([&] { return !screen.findChild<AddWebcamDialog*>(); }));
  EXPECT_FALSE(map->pickedPoint().has_value());
}

TEST_F(OwnPlacesGui, TheListStarsMarksAndFiltersPlacesAndOffersEditAndRemoveForOwnOnes) {
  // A returned nullopt means the place was accepted; otherwise the result holds the reason. No
  // position is given here: it is the dialog that insists on one, not this call.
  ASSERT_EQ(state.addOwnWebcam(Webcam{"Harbour", server.url("/harbour/image.jpg")}), std::nullopt);
  const WallTime now = Clock::instance().now();
  testing::fieldsOf(state).placeHealth.recordFailure(state.webcams()[1].uri, now,
                                                     {DownloadFailure::Kind::httpStatus, 404, "Not Found"});
  // The check happened now but the picture's times lie two hours back, which makes the first place
  // frozen rather than failed.
  testing::fieldsOf(state).placeHealth.recordPicture(state.webcams()[0].uri, now, now - std::chrono::hours(2),
                                                     now - std::chrono::hours(2));

  // Model and pane stand alone without a home screen, so the test supplies the callbacks and the
  // refresh itself.
  WebcamListModel model;
  ListPane pane(&model, QStringLiteral("pane"), nullptr);
  QStringList calls;
  // The callback receives an index into the state's webcams, not a row of the list. The two differ
  // while the filter is on.
  pane.view()->onStar = [&](int i) { state.toggleFavourite(state.webcams()[i].uri); };
  pane.view()->onEdit = [&](int i) { calls << "edit " + QString::number(i); };
  pane.view()->onRemove = [&](int i) { calls << "remove " + QString::number(i); };
  // Nothing here listens to the state, so this must run after each change to it and before the
  // list is read. The places go in first because the selected index refers to them.
  auto sync = [&] {
    model.setWebcams(state.webcams());
    model.setSelectedIndex(state.selectedIndex());
    model.setMarks(placeMarks(state));
    pane.sync();
  };
  sync();
  pane.resize(420, 300);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  WebcamListView* view = pane.view();

  // Takes a row as the list shows it. With the filter on, WebcamIndexRole tells which webcam that
  // row stands for.
  auto row = [&](int r, int role) { return model.index(r, 0).data(role); };
  EXPECT_TRUE(row(1, WebcamListModel::FailureRole).toString().endsWith(": the server answered 404 Not Found"));
  EXPECT_TRUE(row(1, Qt::ToolTipRole).toString().contains("the server answered 404 Not Found"));
  EXPECT_TRUE(row(0, WebcamListModel::FrozenRole).toString().startsWith("Not updated since "));
  EXPECT_TRUE(row(2, WebcamListModel::OwnRole).toBool());
  EXPECT_FALSE(row(0, WebcamListModel::OwnRole).toBool());

  // A click on the star stars the place; a click beside it chooses nothing else.
  const QRect r2 = view->visualRect(model.index(2, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, WebcamTile::starRect(r2).center());
  // The state changes with the click itself, while the model still holds the old marks until the
  // sync that follows.
  EXPECT_EQ(state.favouriteUris(), QStringList{state.webcams()[2].uri});
  sync();
  EXPECT_TRUE(row(2, WebcamListModel::FavouriteRole).toBool());

  // The favourites filter shows the starred place only, or says there is none.
  QTest::mouseClick(pane.favouritesFilter(), Qt::LeftButton);
  EXPECT_EQ(model.rowCount(), 1);
  // The one row left is row 0, but it stands for webcam 2.
  EXPECT_EQ(row(0, WebcamListModel::WebcamIndexRole).toInt(), 2);
  // Taking the star away while the filter is on empties the list and brings up the message.
  state.toggleFavourite(state.webcams()[2].uri);
  sync();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(pane.findChild<QLabel*>("listMessage")->text(), "No favourites yet: star a place to keep it here");
  QTest::mouseClick(pane.favouritesFilter(), Qt::LeftButton);
  EXPECT_EQ(model.rowCount(), 3);

  // The menu: a star for every place, edit and remove for the user's own only.
  auto actionsOf = [&](int index) {
    QStringList names;
    // Built with a null parent, so the caller owns the menu and has to delete it.
    std::unique_ptr<QMenu> menu(view->buildContextMenu(index, nullptr));
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) names << a->text();
    return names;
  };
  // The star was taken off again above, so both menus offer to add it.
  EXPECT_EQ(actionsOf(0), QStringList{"Add to favourites"});
  EXPECT_EQ(actionsOf(2), (QStringList{"Add to favourites", QString::fromUtf8("Edit…"), "Remove"}));
  {
    // The actions are found by object name, not by text. "Remove" merely adds a line to calls
    // here, so index 2 stays valid for the edit after it.
    std::unique_ptr<QMenu> menu(view->buildContextMenu(2, nullptr));
    menu->findChild<QAction*>("removeAction")->trigger();
    menu->findChild<QAction*>("editAction")->trigger();
  }
  EXPECT_EQ(calls, (QStringList{"remove 2", "edit 2"}));
  // The keyboard's menu key opens the current row's menu.
  view->setFocus();
  view->setCurrentIndex(model.index(2, 0));
  QTest::keyClick(view, Qt::Key_Menu);
  QMenu* open = nullptr;
  // The view opens this menu itself and hands back no pointer, so it is picked up as the
  // application's active popup.
  ASSERT_TRUE(spinUntil([&] { return (open = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
  EXPECT_NE(open->findChild<QAction*>("editAction"), nullptr);
  // An open popup would go on grabbing input, so it is closed before the view is destroyed.
  open->close();
}

TEST_F(OwnPlacesGui, EntriesThatAreNotUsableAreListedUnderTheListWithEditAndRemove) {
  // Four entries: a mistyped scheme, a good address, the same address again, and a scheme that is
  // not for the web. One becomes a place and three come back as unusable, the repeated one flagged
  // as a duplicate.
  testing::writeBytes(OwnCatalogueFile::path(),
                      "[{\"location\":\"Typo\",\"uri\":\"htps://cam.example/a.jpg\"},"
                      "{\"location\":\"Harbour\",\"uri\":\"" +
                          server.url("/harbour/image.jpg").toUtf8() + "\"},{\"location\":\"Harbour twice\",\"uri\":\"" +
                          server.url("/harbour/image.jpg").toUtf8() +
                          "\"},{\"location\":\"Local\",\"uri\":\"file:///x.jpg\"}]");
  const OwnCatalogue read = OwnCatalogueFile::read();
  // The state's own start-up does not run in this test, so the three fields are filled by hand
  // before the screen is built on them.
  testing::fieldsOf(state).ownWebcams = read.webcams;
  testing::fieldsOf(state).ownUnusable = read.unusable;
  testing::fieldsOf(state).webcams = mergeCatalogues(state.shippedWebcams(), state.ownWebcams());
  HomeScreen screen(state);
  screen.resize(1100, 720);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  ListPane* pane = screen.findChild<ListPane*>("wideList");
  ASSERT_NE(pane, nullptr);
  // The repeated address is not listed again: its place is, once.
  auto rows = [&] {
    QStringList texts;
    // isVisibleTo asks whether the label would show if the pane did, so labels that were hidden on
    // purpose are left out.
    for (QLabel* l : pane->findChildren<QLabel*>("unusableText"))
      if (l->isVisibleTo(pane)) texts << l->text();
    return texts;
  };
  EXPECT_EQ(rows(),
            (QStringList{QString::fromUtf8("Typo — not usable: the address is not http or https (\"htps:\")"),
                         QString::fromUtf8("Local — not usable: the address is not http or https (\"file:\")")}));
  // Two shipped places and the one usable own place.
  EXPECT_EQ(pane->view()->model()->rowCount(), 3);

  // Edit opens the dialog on what was written; the corrected address becomes a place.
  QTest::mouseClick(pane->findChildren<QToolButton*>("editUnusable").first(), Qt::LeftButton);
  AddWebcamDialog* dialog = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (dialog = screen.findChild<AddWebcamDialog*>()) != nullptr; }));
  auto* address = dialog->findChild<QLineEdit*>("addressField");
  // The address is offered just as it was written in the file, mistake included, so that it can be
  // corrected.
  EXPECT_EQ(address->text(), "htps://cam.example/a.jpg");
  // The query makes the address differ from the listed harbour, which would otherwise be refused
  // as already there, while the server still answers on the same path.
  address->setText(server.url("/harbour/image.jpg") + "?fixed");
  // Runs the dialog's task to its end instead of pressing the button and waiting.
  testing::runTask(dialog->submit());
  ASSERT_TRUE(dialog->isSaved()) << dialog->errorText().toStdString();
  QApplication::processEvents();
  // One unusable row fewer and one place more: the corrected entry has moved from one list to the
  // other.
  EXPECT_EQ(rows().size(), 1);
  EXPECT_EQ(pane->view()->model()->rowCount(), 4);

  // Remove drops the entry from the file; the kept copy of the place stays in it.
  QTest::mouseClick(pane->findChildren<QToolButton*>("removeUnusable").first(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(rows().isEmpty());
  const OwnCatalogue back = OwnCatalogueFile::read();
  // The duplicate was never shown, so it could not be removed there. It must survive both rewrites
  // of the file.
  ASSERT_EQ(back.unusable.size(), 1);
  EXPECT_TRUE(back.unusable[0].duplicate);
  // The original harbour and the corrected entry.
  EXPECT_EQ(back.webcams.size(), 2);
}

TEST_F(OwnPlacesGui, AnUnreadablePlacesFileIsSaidUntilDismissedAndLeftAsItIs) {
  testing::ScopedManualClock time;
  ASSERT_TRUE(QDir().mkpath(OwnCatalogueFile::path()));  // a folder in the file's place
  // Opening a folder as a file fails for any user, so the error does not depend on file
  // permissions.
  const OwnCatalogue read = OwnCatalogueFile::read();
  testing::fieldsOf(state).ownCatalogueError = read.error;
  HomeScreen screen(state);
  screen.resize(1100, 720);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  ASSERT_NE(screen.notice(), nullptr);
  EXPECT_TRUE(screen.notice()->isVisible());
  EXPECT_EQ(screen.notice()->message(),
            "Your places file could not be read (it is a folder, not a file); it stays as it is until you add a "
            "place, and is then kept as webcams.json.unreadable");
  // Time passes (the notice is not a passing message), other news comes and goes.
  time.clock.advance(std::chrono::minutes(2));
  testing::fieldsOf(state).status = "Selected: Lake Tahoe";
  // Writing a field directly tells nobody, so the listeners are called by hand to make the screen
  // refresh.
  state.notifyListeners();
  QApplication::processEvents();
  EXPECT_TRUE(screen.notice()->isVisible());
  QTest::mouseClick(screen.notice()->findChild<QAbstractButton*>("toastClose"), Qt::LeftButton);
  EXPECT_FALSE(screen.notice()->isVisible());
  // The test has not cleared the error in the state, so this refresh could bring the notice back.
  // Once dismissed, it must stay away.
  state.notifyListeners();
  QApplication::processEvents();
  EXPECT_FALSE(screen.notice()->isVisible());
  // Neither showing nor dismissing the notice may touch what is on disk.
  EXPECT_TRUE(QFileInfo(OwnCatalogueFile::path()).isDir());
}

TEST_F(OwnPlacesGui, PickOnMapTakesTheNextClickOnlyThenTheMapChoosesAgain) {
  WebcamMap map(state);
  map.resize(400, 300);
  map.show();
  std::optional<GeoPoint> picked;
  // The callback is good for one click: that click goes to it, and the next one selects a place
  // again.
  map.pickNextClick([&](GeoPoint p) { picked = p; });
  Q_EMIT map.mapView()->mapClicked(GeoPoint{47.0, 8.0});
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(*picked, (GeoPoint{47.0, 8.0}));
  EXPECT_EQ(state.selectedIndex(), 0);
  // Close to Lake Tahoe at 39.1, -120 and far from the Alps at 46.5, 7.9, so index 1 is chosen.
  Q_EMIT map.mapView()->mapClicked(GeoPoint{39.0, -121.0});
  EXPECT_EQ(state.selectedIndex(), 1);  // the nearest place, as before

  AddWebcamDialog dialog(state, std::nullopt);
  // Positions are rounded to five decimals and padded to them: 47.123456 becomes 47.12346 and -8.5
  // becomes -8.50000.
  dialog.setPlace(47.123456, -8.5);
  EXPECT_EQ(dialog.findChild<QLineEdit*>("latField")->text(), "47.12346");
  EXPECT_EQ(dialog.findChild<QLineEdit*>("lngField")->text(), "-8.50000");
}

// The list with a dead and a frozen camera, and the dialog, in both layouts and schemes: the
// new controls are on screen and inside the window. With QUORVEL_SCREENSHOT_DIR set, each is
// saved there as a picture.
TEST_F(OwnPlacesGui, TheNewControlsFitTheWideAndCompactLayoutsInBothSchemes) {
  ASSERT_EQ(state.addOwnWebcam(Webcam{"My harbour", server.url("/harbour/image.jpg"), 54.3, 10.1}), std::nullopt);
  ASSERT_EQ(state.addOwnWebcam(Webcam{"Ski slope", server.url("/gone.jpg"), 46.0, 7.7}), std::nullopt);
  const WallTime now = Clock::instance().now();
  // Index 3 is "Ski slope", the second own place after two shipped ones. With the frozen first
  // place and the starred harbour, the list shows each kind of mark.
  testing::fieldsOf(state).placeHealth.recordFailure(state.webcams()[3].uri, now,
                                                     {DownloadFailure::Kind::httpStatus, 404, "Not Found"});
  testing::fieldsOf(state).placeHealth.recordPicture(state.webcams()[0].uri, now, now - std::chrono::hours(2),
                                                     now - std::chrono::hours(2));
  state.setFavourite(state.webcams()[2].uri, true);
  state.select(0);
  testing::fieldsOf(state).status = QStringLiteral("4 webcams loaded");
  // Empty when the variable is not set, and then save does nothing.
  const QString shots = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
  auto save = [&](QWidget* w, const QString& name) {
    if (!shots.isEmpty()) w->grab().save(QDir(shots).filePath(name + ".png"));
  };
  // The scheme is shared by the whole process, so the one in force is kept and applied again at
  // the end.
  const theme::Scheme before = theme::scheme();
  for (theme::Scheme scheme : {theme::Scheme::light, theme::Scheme::dark}) {
    theme::apply(scheme);
    const QString tag = scheme == theme::Scheme::dark ? "dark" : "light";
    // One size for the wide layout and one small enough for the compact one.
    for (QSize size : {QSize(1100, 720), QSize(450, 500)}) {
      SCOPED_TRACE((tag + QStringLiteral(" %1x%2").arg(size.width()).arg(size.height())).toStdString());
      // A new screen for each scheme and size, built after the scheme has been applied.
      HomeScreen screen(state);
      screen.resize(size);
      screen.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
      // The window may get its size some time after the request, and the checks below are only
      // meaningful at the final one.
      ASSERT_TRUE(spinUntil([&] { return screen.size() == size; }));
      // In the compact layout the list lives in a popover, which has to be open before its
      // controls can be visible.
      if (screen.compactLayout()) screen.setPopoverOpen(true);
      QApplication::processEvents();
      ListPane* pane = screen.findChild<ListPane*>(screen.compactLayout() ? "popoverList" : "wideList");
      ASSERT_NE(pane, nullptr);
      ASSERT_TRUE(spinUntil([&] { return pane->isVisible(); }));
      // The casts give both buttons one common type, as the braced list needs.
      for (QWidget* control :
           {static_cast<QWidget*>(pane->addButton()), static_cast<QWidget*>(pane->favouritesFilter())}) {
        EXPECT_TRUE(control->isVisible());
        // The button's rectangle in the screen's coordinates. It must lie inside the window as a
        // whole, so a control cut off at the edge fails.
        const QRect inScreen(control->mapTo(&screen, QPoint(0, 0)), control->size());
        EXPECT_TRUE(screen.rect().contains(inScreen)) << control->objectName().toStdString();
      }
      EXPECT_EQ(pane->view()->model()->rowCount(), 4);
      save(&screen, QStringLiteral("list-%1-%2x%3").arg(tag).arg(size.width()).arg(size.height()));

      AddWebcamDialog dialog(state, std::nullopt, &screen);
      // As a child of the screen the dialog is told to be a window of its own. The flag is set
      // before show because changing it hides a widget.
      dialog.setWindowFlag(Qt::Window);
      dialog.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      // 450 is the width of the compact window above: the dialog must be able to shrink to it.
      EXPECT_LE(dialog.minimumSizeHint().width(), 450);
      save(&dialog, QStringLiteral("dialog-%1").arg(tag));
    }
  }
  theme::apply(before);
}

}  // namespace
}  // namespace quorvel
