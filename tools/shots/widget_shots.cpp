// Shots of the progress bar, the skinned controls, the effects and the
// open-file dialog, each on the program's own backgrounds.
#include "shots.hpp"

#include "controls/animated_picture.hpp"
#include "controls/dib_image.hpp"
#include "controls/file_dialog.hpp"
#include "controls/link_label.hpp"
#include "controls/outline_animation.hpp"
#include "controls/resources.hpp"
#include "controls/ripple_effect.hpp"
#include "controls/skin_button.hpp"
#include "progress/image_progress_ctrl.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace quarry;

namespace {

// A window with a background bitmap prepared at its size.
class Backdrop : public QWidget {
 public:
  Backdrop(int bitmap, QSize size) {
    setFixedSize(size);
    image_.Create(bitmap, size.width(), size.height());
  }
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    image_.Draw(painter, QPoint(0, 0));
  }

 private:
  CDibImage image_;
};

// Dialog units of Tahoma 8 to pixels at 96 dpi.
int dx(int units) { return units * 6 / 4; }
int dy(int units) { return units * 13 / 8; }

void hover(QWidget *widget) {
  QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
  QApplication::sendEvent(widget, &enter);
}

}  // namespace

QUARRY_SHOT("progress-bar", "the progress bar with each operation's skin strip") {
  struct Row {
    const char *caption;
    int skin, done, total;
  };
  const Row rows[] = {{"Extract LBA", res::kSkinExtractLba, 1, 4},
                      {"Extract File", res::kSkinExtractFile, 2, 4},
                      {"Rebuild File", res::kSkinRebuildFile, 3, 4},
                      {"Rebuild LBA", res::kSkinRebuildLba, 4, 4},
                      {"Relinker Load", res::kSkinRelinkerLoad, 3, 5}};
  const int groupHeight = dy(32);
  Backdrop window(res::kLowerBackground, QSize(575, 12 + 5 * (groupHeight + 8)));
  std::vector<std::unique_ptr<CImageProgressCtrl>> bars;
  int y = 8;
  for (const Row &row : rows) {
    auto *group = new QGroupBox(QStringLiteral("Progress Bar \u2014 %1").arg(row.caption), &window);
    group->setGeometry(dx(15), y, dx(352), groupHeight);
    auto *anchor = new QLabel(group);
    anchor->setGeometry(dx(21) - dx(15), dy(140) - dy(127), dx(312), dy(10));
    auto *percent = new QLineEdit(QStringLiteral("%1%").arg(100 * row.done / row.total), group);
    percent->setGeometry(dx(332) - dx(15), dy(138) - dy(127), dx(29), dy(14));
    percent->setAlignment(Qt::AlignRight);
    percent->setReadOnly(true);
    percent->setEnabled(false);
    auto bar = std::make_unique<CImageProgressCtrl>();
    bar->Create(anchor, row.total, row.skin);
    for (int i = 0; i < row.done; ++i) bar->StepIt(true);
    bars.push_back(std::move(bar));
    y += groupHeight + 8;
  }
  return shots::ShowAndGrab(window, 700);
}

QUARRY_SHOT("components", "the skinned controls and the animated effects") {
  Backdrop window(res::kLowerBackground, QSize(575, 420));
  CThemeHelper theme;

  // The banner with a few ripples on its water.
  auto *banner = new QLabel(&window);
  banner->setGeometry(0, 0, 575, 80);
  CDibImage source, shown;
  source.Create(res::kBanner, 575, 80);
  shown.Create(res::kBanner, 575, 80);
  CRippleEffect ripple;
  ripple.Create(575, 40);
  ripple.Disturb(120, 20, 10, 200);
  ripple.Disturb(400, 25, 5, 50);
  for (int i = 0; i < 14; ++i)
    ripple.Step(reinterpret_cast<const uint32_t *>(source.GetBits()),
                reinterpret_cast<uint32_t *>(shown.GetBits()));
  {
    QImage picture(575, 80, QImage::Format_RGB32);
    QPainter painter(&picture);
    shown.Draw(painter, QPoint(0, 0));
    painter.end();
    banner->setPixmap(QPixmap::fromImage(picture));
  }

  // Skinned buttons in their states.
  auto *buttons = new QGroupBox(QStringLiteral("Skinned buttons"), &window);
  buttons->setGeometry(10, 90, 555, 150);
  const char *states[] = {"Normal", "Hover", "Pressed", "Disabled"};
  for (int s = 0; s < 4; ++s) {
    auto *label = new QLabel(QString::fromLatin1(states[s]), buttons);
    label->setGeometry(10, 24 + s * 30, 60, 20);
  }
  struct Button {
    const char *caption;
    int icon, width;
  };
  const Button kinds[] = {{"Extract LBA", res::kIconExtractLba, 105}, {"Extract File", res::kIconExtractFile, 105},
                          {"Rebuild File", res::kIconRebuildFile, 105}, {"Rebuild LBA", res::kIconRebuildLba, 105},
                          {"Open", res::kIconOpen, 57}};
  int x = 70;
  for (const Button &kind : kinds) {
    for (int s = 0; s < 4; ++s) {
      auto *button = new CSkinButton(QString::fromLatin1(kind.caption), buttons);
      button->SetThemeHelper(&theme);
      button->SetIcon(kind.icon);
      button->setGeometry(x, 20 + s * 30, kind.width * 9 / 10, 28);
      if (s == 1) hover(button);
      if (s == 2) button->setDown(true);
      if (s == 3) button->setEnabled(false);
    }
    x += kind.width * 9 / 10 + 4;
  }

  // The rest of the main window's and the relinker's icons, and the links.
  auto *others = new QGroupBox(QStringLiteral("Icons, links and busy pictures"), &window);
  others->setGeometry(10, 250, 555, 160);
  const int icons[] = {res::kIconAbout, res::kIconExit, res::kIconOk, res::kIconRelinker,
                       res::kIconRelinkerOpen, res::kIconRelinkerSelect, res::kIconRelinkerRelink,
                       res::kIconRelinkerSpare, res::kIconRelinkerLoad, res::kIconRelinkerSave,
                       res::kIconRelinkerExit, res::kIconRelinkerWindow};
  x = 14;
  for (int id : icons) {
    auto *button = new CSkinButton(others);
    button->SetThemeHelper(&theme);
    button->SetIcon(id);
    button->setGeometry(x, 24, 32, 26);
    auto *number = new QLabel(QString::number(id), others);
    number->setGeometry(x, 52, 32, 14);
    number->setAlignment(Qt::AlignCenter);
    x += 38;
  }
  auto *program = new QLabel(others);
  program->setPixmap(resource_icon(res::kProgramIcon).pixmap(32, 32));
  program->setGeometry(x + 6, 22, 32, 32);

  auto *link = new CLinkLabel(QStringLiteral("Get More Plugins"), others);
  link->setGeometry(14, 80, 120, 16);
  link->SetLink(QStringLiteral("https://example.org/quarry/plugins"));
  auto *visited = new CLinkLabel(QStringLiteral("vorn (visited)"), others);
  visited->setGeometry(150, 80, 120, 16);
  visited->SetLink(QStringLiteral("vorn@example.org"));
  visited->SetVisited(true);

  auto *busy = new CAnimatedPicture(others);
  busy->move(14, 110);
  busy->Load(res::kBusyPicture, "GIF");
  busy->Draw();
  auto *clip = new CAnimatedPicture(others);
  clip->move(44, 110);
  clip->Load(res::kBusyClip, "GIF");
  clip->Draw();
  auto *caption = new QLabel(QStringLiteral("busy picture 306, busy clip 302"), others);
  caption->setGeometry(80, 110, 250, 18);

  const QImage picture = shots::ShowAndGrab(window, 900);
  busy->Stop();
  clip->Stop();
  return picture;
}

QUARRY_SHOT("outline-animation", "four frames of the window-outline animation, opening") {
  // Each panel shows one frame over a window of the main window's size,
  // halved; the frame's number and t = frame / 50 below it.
  const QRect rect(24, 16, 288, 215);
  const int frames[] = {8, 22, 36, COutlineAnimation::kFrames - 1};
  QImage image(2 * 336, 2 * 262, QImage::Format_RGB32);
  image.fill(QColor(0x3B, 0x5A, 0x78));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 4; ++i) {
    const QPoint at((i % 2) * 336, (i / 2) * 262);
    painter.save();
    painter.translate(at);
    painter.setPen(QPen(QColor(255, 255, 255, 50), 1, Qt::DashLine));
    painter.drawRect(rect);
    painter.setPen(QPen(Qt::white, 1));
    for (const QPolygon &t : COutlineAnimation::FrameTriangles(rect, frames[i])) painter.drawPolygon(t);
    painter.drawText(QRect(0, 236, 336, 20), Qt::AlignCenter,
                     QStringLiteral("frame %1   t = %2").arg(frames[i]).arg(frames[i] / 50.0));
    painter.restore();
  }
  return image;
}

QUARRY_SHOT("file-dialog", "the open-file dialog with a plug-in's filter") {
  QTemporaryDir dir;
  for (const char *name : {"data.pak", "MOVIE.Pak", "readme", "notes.txt", "SOUND.AFS"}) {
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(2048, '\0'));
  }
  QDir(dir.path()).mkdir(QStringLiteral("@data.pak"));
  std::unique_ptr<QFileDialog> dialog(CreateOpenFileDialog(
      nullptr, QByteArray("PAK File(*.PAK)\x01*.PAK\x01" "All Files(*.*)\x01*.*\x01"), dir.path()));
  dialog->resize(680, 400);
  return shots::ShowAndGrab(*dialog, 800);
}
