// The skinned controls: the open-file dialog, the skinned button, the link
// label, the background image, the visual-style helper, and the artwork.
#include "controls/animated_picture.hpp"
#include "controls/dib_image.hpp"
#include "controls/file_dialog.hpp"
#include "controls/link_label.hpp"
#include "controls/resources.hpp"
#include "controls/skin_button.hpp"
#include "controls/theme_helper.hpp"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

using namespace quarry;

namespace {

// Creates the file, or empties an existing one, and writes one byte into it. ASSERT_TRUE in a void
// helper only returns from the helper, so the calling test goes on running after a failure.
void touch(const QString &path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// The names the dialog's file list shows for its current folder and filter.
QSet<QString> shown_names(QFileDialog &dialog) {
  // The view is found by its object name. Without it an empty set comes back, so the caller's
  // equality check fails instead of dereferencing null.
  auto *view = dialog.findChild<QAbstractItemView *>(QStringLiteral("listView"));
  QSet<QString> names;
  if (view == nullptr) return names;
  QElapsedTimer clock;
  clock.start();
  // The model reads the folder in the background.
  auto *model = qobject_cast<QFileSystemModel *>(view->model());
  // Pumps events for at most 3 seconds. It leaves early only once the root has rows and at least
  // 300 ms have passed, so rows that arrive a little after the first are still counted. A folder
  // that stays empty costs the full 3 seconds.
  while (clock.elapsed() < 3000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (model != nullptr && model->rowCount(view->rootIndex()) > 0 && clock.elapsed() > 300) break;
  }
  // Only column 0 of the rows directly under the root is read, so the contents of subfolders are
  // never listed.
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row)
    names << view->model()->index(row, 0, root).data().toString();
  return names;
}

// Each test gets a fresh temporary folder holding four files and the folder "sub", all removed
// when the QTemporaryDir is destroyed.
class FileDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // "MOVIE.Pak" can only pass the "*.PAK" pattern if matching ignores case. "readme" has no dot,
    // which checks that the catch-all filter still lists it.
    for (const char *name : {"data.pak", "MOVIE.Pak", "readme", "notes.txt"}) touch(dir.filePath(name));
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  }
  QTemporaryDir dir;
  // The text is pairs of items, each ended by \x01: a label, then its patterns. Here there are two
  // pairs: PAK files and all files.
  const QByteArray filter{"PAK File(*.PAK)\x01*.PAK\x01" "All Files(*.*)\x01*.*\x01"};
};

}  // namespace

TEST(FileDialogFilter, FilterTextBecomesNameFilters) {
  struct Case {
    QByteArray text;
    QStringList filters;
  };
  // The cases trace these rules. A label gets its patterns in parentheses, with ';' turned into
  // spaces and "*.*" into "*". An empty label takes the pattern as its label. A text with no
  // usable pair gives only "All Files (*)". A trailing unpaired item is dropped.
  const Case cases[] = {
      {"PAK File(*.PAK)\x01*.PAK\x01", {"PAK File (*.PAK)"}},
      {"Big\x01*.DAT;*.BIN\x01" "All\x01*.*\x01", {"Big (*.DAT *.BIN)", "All (*)"}},
      {"\x01*.AFS\x01", {"*.AFS (*.AFS)"}},
      {"No pattern\x01\x01", {"All Files (*)"}},
      {"", {"All Files (*)"}},
      {"Odd item count\x01*.X\x01" "dangling\x01", {"Odd item count (*.X)"}},
  };
  // The raw text is streamed on failure so the failing case can be told apart.
  for (const Case &c : cases) EXPECT_EQ(FilterTextToNameFilters(c.text), c.filters) << c.text.data();
}

TEST_F(FileDialogTest, PatternsMatchRegardlessOfCaseAndStarDotStarShowsEveryFile) {
  // The dialog opens on the first filter, PAK. "sub" is expected under both filters, since folders
  // are listed whatever the filter.
  std::unique_ptr<QFileDialog> dialog(CreateOpenFileDialog(nullptr, filter, dir.path()));
  dialog->show();
  EXPECT_EQ(shown_names(*dialog), (QSet<QString>{"data.pak", "MOVIE.Pak", "sub"}));
  // The second filter comes out as "All Files (*)" and must list every file, "readme" included.
  dialog->selectNameFilter(dialog->nameFilters().at(1));
  EXPECT_EQ(shown_names(*dialog), (QSet<QString>{"data.pak", "MOVIE.Pak", "readme", "notes.txt", "sub"}));
}

TEST_F(FileDialogTest, TheUserCannotDeleteRenameOrCreateFiles) {
  std::unique_ptr<QFileDialog> dialog(CreateOpenFileDialog(nullptr, filter, dir.path()));
  dialog->show();
  // Called only to wait for the folder to load, so the list holds items before it is checked. The
  // names themselves are discarded.
  shown_names(*dialog);
  // The Qt-drawn dialog is required, because the lookups by object name below find the Qt widget's
  // own children.
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));
  // Each of these actions must exist and be disabled. A missing one stops the test, naming the
  // action.
  for (const char *name : {"qt_rename_action", "qt_delete_action", "qt_new_folder_action"}) {
    auto *action = dialog->findChild<QAction *>(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_FALSE(action->isEnabled()) << name;
  }
  auto *newFolder = dialog->findChild<QToolButton *>(QStringLiteral("newFolderButton"));
  ASSERT_NE(newFolder, nullptr);
  EXPECT_FALSE(newFolder->isEnabled());

  // Delete on a selected file leaves it; so do editing keys on the list.
  auto *view = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
  ASSERT_NE(view, nullptr);
  // Selecting a file first means the Delete and F2 keys below act on a real item.
  dialog->selectFile(dir.filePath("data.pak"));
  QApplication::processEvents();
  QTest::keyClick(view, Qt::Key_Delete);
  QTest::keyClick(view, Qt::Key_F2);
  QApplication::processEvents();
  // The file still being there shows that Delete had no effect.
  EXPECT_TRUE(QFile::exists(dir.filePath("data.pak")));
  // The view itself also refuses dragging, context menus and in-place editing.
  EXPECT_FALSE(view->dragEnabled());
  EXPECT_EQ(view->contextMenuPolicy(), Qt::NoContextMenu);
  EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(FileDialogTest, ReturnsThePickedPathInItsRealCase) {
  struct Case {
    const char *typed;  // what the user picks or types; nullptr cancels
    QString expected;
  };
  // The typed names differ in case from the files on disk, and the result must be the on-disk
  // spelling: "movie.pak" gives the path ending in "MOVIE.Pak". A cancel gives an empty string.
  const Case cases[] = {
      {"data.pak", dir.filePath("data.pak")},
      {"DATA.PAK", dir.filePath("data.pak")},  // typed in upper case
      {"movie.pak", dir.filePath("MOVIE.Pak")},
      {nullptr, QString()},
  };
  for (const Case &c : cases) {
    const char *typed = c.typed;
    // The responder is handed the open dialog in place of a user. The previous one is kept so it
    // can be put back after this case.
    const FileDialogResponder old = SetFileDialogResponder([typed](QFileDialog &d) {
      if (typed == nullptr) return d.reject();
      d.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(typed);
      static_cast<QDialog &>(d).accept();  // as the Open button does
    });
    EXPECT_EQ(GetOpenFileName(nullptr, filter, dir.path()), c.expected) << (typed ? typed : "cancel");
    // Restoring the old responder keeps the next case, and later tests, from running this case's
    // lambda.
    SetFileDialogResponder(old);
  }
}

TEST_F(FileDialogTest, RealCasePathFindsEachComponent) {
  ASSERT_TRUE(QDir(dir.path()).mkpath("Inner/Deep"));
  // Adds "Sub" beside the fixture's "sub". This needs a case-sensitive file system; where both
  // names can't coexist, the ASSERT stops the test here.
  ASSERT_TRUE(QDir(dir.path()).mkpath("Sub"));
  touch(dir.filePath("Inner/Deep/File.BIN"));
  // Each component is matched against the real entries of its folder: "INNER" becomes "Inner",
  // "deep" becomes "Deep" and "file.bin" becomes "File.BIN".
  EXPECT_EQ(RealCasePath(dir.filePath("INNER/deep/file.bin")), dir.filePath("Inner/Deep/File.BIN"));
  EXPECT_EQ(RealCasePath(dir.filePath("data.pak")), dir.filePath("data.pak"));
  // A name with no match in any case gives an empty string, not the input path.
  EXPECT_EQ(RealCasePath(dir.filePath("missing.pak")), QString());
  // "sub" and "Sub" both exist: SUB names neither for sure.
  EXPECT_EQ(RealCasePath(dir.filePath("SUB")), QString());
}

TEST(ThemeHelper, WithoutAStyleEveryCallFallsBack) {
  // Passing false gives a helper that acts as if no visual style exists, so every call reports
  // failure or returns null.
  CThemeHelper helper(false);
  QWidget widget;
  QImage image(20, 20, QImage::Format_RGB32);
  QPainter painter(&image);
  EXPECT_FALSE(helper.IsAppThemed());
  EXPECT_EQ(helper.OpenThemeData(&widget, "BUTTON"), nullptr);
  EXPECT_FALSE(helper.CloseThemeData(nullptr));
  EXPECT_FALSE(helper.DrawThemeBackground(nullptr, painter, CThemeHelper::kPushButton, 1, image.rect()));
  EXPECT_FALSE(helper.DrawThemeParentBackground(&widget, painter, image.rect()));
}

TEST(ThemeHelper, WithTheStyleButtonsAreDrawn) {
  // The default-constructed helper reports the app as themed.
  CThemeHelper helper;
  QWidget widget;
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  QPainter painter(&image);
  EXPECT_TRUE(helper.IsAppThemed());
  // "EDIT" is not a class the helper opens, while "button" yields a handle.
  EXPECT_EQ(helper.OpenThemeData(&widget, "EDIT"), nullptr);
  CThemeHelper::HTHEME theme = helper.OpenThemeData(&widget, "button");
  ASSERT_NE(theme, nullptr);
  EXPECT_TRUE(helper.DrawThemeBackground(theme, painter, CThemeHelper::kPushButton,
                                         CThemeHelper::kHot, image.rect()));
  // With the same valid handle, part 7 is refused.
  EXPECT_FALSE(helper.DrawThemeBackground(theme, painter, 7, CThemeHelper::kHot, image.rect()));
  EXPECT_TRUE(helper.CloseThemeData(theme));
  painter.end();
  // The magenta fill makes painting visible: the centre pixel must have been drawn over.
  EXPECT_NE(image.pixel(20, 10), QColor(Qt::magenta).rgb());
}

namespace {
QIcon red_icon() {
  QPixmap p(16, 16);
  p.fill(Qt::red);
  return QIcon(p);
}
// Leftmost column holding a pure red pixel, or -1.
int red_column(const QImage &image) {
  // Walks whole columns from the left, so the first pure-red hit gives the smallest x. Blended or
  // greyed pixels never match.
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (image.pixel(x, y) == QColor(Qt::red).rgb()) return x;
  return -1;
}
int red_row(const QImage &image) {
  // The same scan with rows outermost, giving the topmost row that holds pure red.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == QColor(Qt::red).rgb()) return y;
  return -1;
}
}  // namespace

TEST(SkinButton, StatesHoverAndFocus) {
  QWidget owner;
  auto *button = new CSkinButton("Extract LBA", &owner);
  // A second button gives the focus somewhere to go once the first is disabled.
  auto *next = new CSkinButton("Next", &owner);
  button->setGeometry(0, 0, 105, 30);
  next->setGeometry(0, 40, 105, 30);
  owner.show();
  EXPECT_EQ(button->ThemeState(), CThemeHelper::kNormal);

  // Sending the enter event directly sets the hover state without moving the real cursor.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(button, &enter);
  EXPECT_TRUE(button->IsHover());
  EXPECT_EQ(button->ThemeState(), CThemeHelper::kHot);
  button->setDown(true);
  // While hovered, pressed takes precedence over hot.
  EXPECT_EQ(button->ThemeState(), CThemeHelper::kPressed);
  button->setDown(false);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_FALSE(button->IsHover());

  // The owner's deactivation and focus loss clear hover too.
  QApplication::sendEvent(button, &enter);
  QEvent deactivate(QEvent::WindowDeactivate);
  // The event goes to the owner, not the button, so the button must follow its window's
  // activation.
  QApplication::sendEvent(&owner, &deactivate);
  EXPECT_FALSE(button->IsHover());

  // Disabling hands the focus on to the next tab stop.
  button->setFocus();
  QApplication::sendEvent(button, &enter);
  // Disabling clears hover and moves the focus to the next tab stop, which is the second button.
  button->setEnabled(false);
  EXPECT_FALSE(button->IsHover());
  EXPECT_EQ(owner.focusWidget(), next);
  EXPECT_EQ(button->ThemeState(), CThemeHelper::kDisabled);

  next->setDefault(true);
  // A default button that is neither hovered nor pressed reports kDefaulted.
  EXPECT_EQ(next->ThemeState(), CThemeHelper::kDefaulted);
  EXPECT_TRUE(next->IsDefault());
}

TEST(SkinButton, IconSitsLeftAndMovesWhenPressedGreyWhenDisabled) {
  // Runs the same checks with the unstyled and the styled helper, so both paint paths must place
  // the icon alike.
  for (bool themed : {false, true}) {
    QWidget owner;
    CThemeHelper helper(themed);
    auto *button = new CSkinButton("Open", &owner);
    button->SetThemeHelper(&helper);
    button->SetIcon(red_icon());
    button->setGeometry(0, 0, 70, 30);
    owner.show();
    const QImage normal = button->grab().toImage();
    EXPECT_EQ(red_column(normal), CSkinButton::kIconLeft) << themed;
    // The 16-pixel icon is centred vertically in the 30-pixel button: (30 - 16) / 2 = 7.
    EXPECT_EQ(red_row(normal), (30 - 16) / 2) << themed;
    button->setDown(true);
    const QImage pressed = button->grab().toImage();
    // Pressing shifts the icon one pixel right and one down: column kIconLeft + 1, row 8.
    EXPECT_EQ(red_column(pressed), CSkinButton::kIconLeft + 1) << themed;
    EXPECT_EQ(red_row(pressed), (30 - 16) / 2 + 1) << themed;
    button->setDown(false);
    button->setEnabled(false);
    // A disabled button leaves no pure red pixel, so red_column returns -1.
    EXPECT_EQ(red_column(button->grab().toImage()), -1) << themed;

    // Without a caption the icon is centred.
    button->setEnabled(true);
    button->setText(QString());
    // With no caption the icon is centred across the width: (70 - 16) / 2 = 27.
    EXPECT_EQ(red_column(button->grab().toImage()), (70 - 16) / 2) << themed;
  }
}

TEST(SkinButton, WithoutStylesTheEdgeShowsOnlyWhenHoveredOrPressed) {
  QWidget owner;
  CThemeHelper helper(false);
  auto *button = new CSkinButton("Exit", &owner);
  button->SetThemeHelper(&helper);
  button->setGeometry(0, 0, 70, 30);
  owner.show();
  const QPalette pal = button->palette();
  const QRgb face = pal.color(QPalette::Button).rgb();
  // At rest the corner pixel is plain button face, so no edge is drawn.
  EXPECT_EQ(button->grab().toImage().pixel(0, 0), face);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(button, &enter);
  QImage hovered = button->grab().toImage();
  // Hover draws a raised edge: Light at the top-left pixel and Dark at (69, 29), the last pixel of
  // the 70x30 button.
  EXPECT_EQ(hovered.pixel(0, 0), pal.color(QPalette::Light).rgb());
  EXPECT_EQ(hovered.pixel(69, 29), pal.color(QPalette::Dark).rgb());
  button->setDown(true);
  QImage pressed = button->grab().toImage();
  // Pressing swaps the two colours, giving a sunken edge.
  EXPECT_EQ(pressed.pixel(0, 0), pal.color(QPalette::Dark).rgb());
  EXPECT_EQ(pressed.pixel(69, 29), pal.color(QPalette::Light).rgb());
}

TEST(LinkLabel, ColoursTargetAndClick) {
  QWidget owner;
  auto *label = new CLinkLabel("Get More Plugins", &owner);
  label->setGeometry(10, 10, 200, 20);
  label->setAlignment(Qt::AlignCenter);
  EXPECT_EQ(label->GetLink(), "Get More Plugins");  // the text is the target until one is set
  label->SetLink("https://example.org/quarry/plugins");
  EXPECT_EQ(label->text(), "Get More Plugins");
  // The tooltip shows the target rather than the caption.
  EXPECT_EQ(label->toolTip(), "https://example.org/quarry/plugins");
  EXPECT_TRUE(label->font().underline());
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
  // An unvisited link is pure blue.
  EXPECT_EQ(label->TextColour(), QColor(0, 0, 255));
  // Fitted to its text, about the middle of where it was.
  EXPECT_LT(label->width(), 200);
  // The old centre x is 10 + 200 / 2 = 110. The narrowed label must keep it within one pixel.
  EXPECT_NEAR(label->geometry().center().x(), 110, 1);
  owner.show();

  QList<QUrl> opened;
  // The stub opener records the URL instead of launching it. Returning true reports a successful
  // open.
  const CLinkLabel::Opener old = CLinkLabel::SetOpener([&](const QUrl &url) {
    opened << url;
    return true;
  });
  QTest::mouseClick(label, Qt::LeftButton);
  // Restored before any ASSERT can return, so a failure doesn't leave the stub installed.
  CLinkLabel::SetOpener(old);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], QUrl("https://example.org/quarry/plugins"));
  EXPECT_TRUE(label->GetVisited());
  // After a successful open the label switches to the visited colour (85, 26, 139), in its
  // palette's WindowText as well.
  EXPECT_EQ(label->TextColour(), QColor(85, 26, 139));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(85, 26, 139));

  auto *empty = new CLinkLabel(&owner);
  // A label built without text takes the link as its caption.
  empty->SetLink("vorn@example.org");
  EXPECT_EQ(empty->text(), "vorn@example.org");
  // An address given without a scheme gets the mailto: scheme.
  EXPECT_EQ(CLinkLabel::TargetUrl(empty->GetLink()), QUrl("mailto:vorn@example.org"));
}

TEST(DibImage, PreparedImageIsStoredBottomUpInBlueGreenRedOrder) {
  // Two rows: red over blue.
  QImage picture(2, 2, QImage::Format_RGB32);
  // The top row is (200, 10, 20) and the bottom row (5, 6, 7).
  picture.setPixel(0, 0, qRgb(200, 10, 20));
  picture.setPixel(1, 0, qRgb(200, 10, 20));
  picture.setPixel(0, 1, qRgb(5, 6, 7));
  picture.setPixel(1, 1, qRgb(5, 6, 7));
  CDibImage image;
  // Create takes a target size; here it equals the picture's own 2x2.
  ASSERT_TRUE(image.Create(picture, 2, 2));
  EXPECT_EQ(image.GetBitCount(), 32);
  const unsigned char *bits = image.GetBits();
  // The first stored row is the picture's top row, blue first.
  EXPECT_EQ(bits[0], 20);
  EXPECT_EQ(bits[1], 10);
  EXPECT_EQ(bits[2], 200);
  // Each pixel takes four bytes, so a 2-pixel row is 8 bytes. bits[8] is the blue byte of the
  // second stored row, which comes from the bottom picture row: 7.
  EXPECT_EQ(bits[8], 7);
  // ... and it is shown at the bottom: the picture appears upside down.
  QImage screen(4, 4, QImage::Format_RGB32);
  screen.fill(Qt::black);
  QPainter painter(&screen);
  // Drawn at (1, 1), the 2x2 image covers pixels 1 to 2. Stored row 0 lands at the bottom, so (1,
  // 1) shows the bottom colour and (2, 2) the top one.
  image.Draw(painter, QPoint(1, 1));
  painter.end();
  EXPECT_EQ(screen.pixel(1, 1), qRgb(5, 6, 7));
  EXPECT_EQ(screen.pixel(2, 2), qRgb(200, 10, 20));
  // Pixels outside the image keep the black fill.
  EXPECT_EQ(screen.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(screen.pixel(3, 3), qRgb(0, 0, 0));
  // ShownImage returns the picture as drawn, flipped.
  EXPECT_EQ(image.ShownImage().pixel(0, 0), qRgb(5, 6, 7));

  // Create may be called again on the same object; the 2x2 picture is then resized to the
  // requested 575x80.
  ASSERT_TRUE(image.Create(picture, 575, 80));
  EXPECT_EQ(image.GetWidth(), 575);
  EXPECT_EQ(image.GetHeight(), 80);
}

TEST(DibImage, NoPictureOrNoSizeLeavesTheImageEmpty) {
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::white);
  struct Case {
    QImage picture;
    int w, h;
  };
  // The cases are a null picture, zero width, zero height and negative width.
  const Case cases[] = {{QImage(), 10, 10}, {picture, 0, 10}, {picture, 10, 0}, {picture, -3, 5}};
  for (const Case &c : cases) {
    CDibImage image;
    // Each image first holds valid content, so a failing Create must also clear what was there.
    image.Create(picture, 8, 8);
    EXPECT_FALSE(image.Create(c.picture, c.w, c.h));
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_EQ(image.GetBits(), nullptr);
    QImage screen(4, 4, QImage::Format_RGB32);
    QPainter painter(&screen);
    image.Draw(painter, QPoint(0, 0));  // draws nothing, no crash
  }
}

TEST(Resources, EveryPictureTheWindowsNameIsThereAtItsSize) {
  struct Case {
    int id;
    QSize size;
  };
  // Each resource id is paired with its expected pixel size.
  const Case cases[] = {
      {128, {32, 32}}, {173, {575, 80}},  {263, {575, 335}}, {258, {420, 215}}, {289, {575, 455}},
      {207, {90, 16}}, {284, {90, 16}},   {285, {90, 16}},   {286, {90, 16}},   {297, {90, 16}},
      {214, {16, 16}}, {215, {16, 16}},   {216, {16, 16}},   {217, {16, 16}},   {218, {16, 16}},
      {219, {16, 16}}, {220, {16, 16}},   {255, {16, 16}},   {288, {16, 16}},   {290, {16, 16}},
      {291, {16, 16}}, {292, {16, 16}},   {293, {16, 16}},   {294, {16, 16}},   {295, {16, 16}},
      {296, {16, 16}}, {298, {32, 32}},   {302, {24, 16}},   {306, {16, 16}},
  };
  for (const Case &c : cases) {
    const QImage image = quarry::resource_image(c.id);
    // On failure the id and its resolved path are printed.
    EXPECT_EQ(image.size(), c.size) << c.id << " " << quarry::resource_path(c.id).toStdString();
  }
  // Icon 128 must offer both a 16x16 and a 32x32 size.
  EXPECT_TRUE(quarry::resource_icon(128).availableSizes().contains(QSize(16, 16)));
  EXPECT_TRUE(quarry::resource_icon(128).availableSizes().contains(QSize(32, 32)));
  // The animations are walked as GIFs with several frames.
  for (int id : {302, 306}) {
    QFile file(quarry::resource_path(id));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << id;
    // WalkGif must find more than four frames in each animation file.
    EXPECT_GT(quarry::WalkGif(file.readAll()).images.size(), 4u) << id;
  }
  // An unknown id yields a null image rather than failing.
  EXPECT_TRUE(quarry::resource_image(999).isNull());
}
