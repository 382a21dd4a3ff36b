// quarry-shots OUTPUT_DIR [NAME...]: renders the named shots (all without
// names) into OUTPUT_DIR/NAME.png; --list lists them.
#include "shots.hpp"

#include "quarry/version.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <map>
#include <string>

namespace quarry::shots {

namespace {
struct Entry {
  std::string description;
  TakeShot take;
};
std::map<std::string, Entry> &registry() {
  static std::map<std::string, Entry> shots;
  return shots;
}
}  // namespace

bool Register(const char *name, const char *description, TakeShot take) {
  registry()[name] = Entry{description, std::move(take)};
  return true;
}

void Settle(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

QImage ShowAndGrab(QWidget &widget, int settleMs) {
  widget.show();
  widget.raise();
  Settle(settleMs);
  return widget.grab().toImage();
}

QImage GrabScreen(const QRect &rect) {
  QScreen *screen = QGuiApplication::primaryScreen();
  return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

}  // namespace quarry::shots

int main(int argc, char **argv) {
  static const char usage[] =
      "usage: quarry-shots OUTPUT_DIR [NAME...]   renders the named shots (all without names)\n"
      "       quarry-shots --list                 lists the shots\n";
  if (quarry::answer_help_or_version(argc, argv, "quarry-shots", usage)) return 0;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && std::string(argv[i]) != "--list") {
      std::fprintf(stderr, "quarry-shots: unknown option %s\n%s", argv[i], usage);
      return 2;
    }
  QApplication app(argc, argv);
  // The program's font where it is installed.
  for (const char *font : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
    if (QFile::exists(font)) QFontDatabase::addApplicationFont(font);
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(11);  // Tahoma 8 at 96 dpi
  QApplication::setFont(tahoma);

  const QStringList args = app.arguments().mid(1);
  auto &shots = quarry::shots::registry();
  if (args.isEmpty() || args[0] == QLatin1String("--list")) {
    for (const auto &[name, entry] : shots) std::printf("%-22s %s\n", name.c_str(), entry.description.c_str());
    return args.isEmpty() ? 2 : 0;
  }
  const QString out = args[0];
  QDir().mkpath(out);
  QStringList names = args.mid(1);
  if (names.isEmpty())
    for (const auto &[name, entry] : shots) names << QString::fromStdString(name);
  int failures = 0;
  for (const QString &name : names) {
    const auto found = shots.find(name.toStdString());
    if (found == shots.end()) {
      std::fprintf(stderr, "quarry-shots: no shot named %s\n", qPrintable(name));
      ++failures;
      continue;
    }
    const QImage image = found->second.take();
    const QString path = out + QLatin1Char('/') + name + QStringLiteral(".png");
    if (image.isNull() || !image.save(path)) {
      std::fprintf(stderr, "quarry-shots: %s gave no picture\n", qPrintable(name));
      ++failures;
      continue;
    }
    std::printf("%s\n", qPrintable(path));
  }
  return failures == 0 ? 0 : 1;
}
