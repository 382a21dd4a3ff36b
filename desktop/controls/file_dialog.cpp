#include "controls/file_dialog.hpp"

#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

namespace quarry {

namespace {

FileDialogResponder &responder() {
  static FileDialogResponder r;
  return r;
}

// The host's dialogs leave out the desktop's "*.*": every file matches.
QString pattern_for_qt(QString pattern) {
  pattern = pattern.trimmed();
  if (pattern == QLatin1String("*.*")) return QStringLiteral("*");
  return pattern;
}

// A name typed in another letter case than the file's picks the file.
class OpenFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList files = selectedFiles();
    if (files.size() == 1 && !QFileInfo::exists(files.constFirst())) {
      const QString real = RealCasePath(files.constFirst());
      if (!real.isEmpty()) selectFile(real);
    }
    QFileDialog::accept();
  }
};

}  // namespace

QString RealCasePath(const QString &path) {
  const QFileInfo info(path);
  if (info.exists()) return info.absoluteFilePath();
  const QString absolute = QDir::cleanPath(info.absoluteFilePath());
  QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QDir dir = QDir::root();
  if (!parts.isEmpty() && parts.constFirst().endsWith(QLatin1Char(':'))) {
    dir = QDir(parts.takeFirst() + QLatin1Char('/'));  // a drive
  }
  for (int i = 0; i < parts.size(); ++i) {
    const QString &part = parts[i];
    if (dir.exists(part)) {
      if (i + 1 < parts.size()) dir.cd(part);
      else return dir.absoluteFilePath(part);
      continue;
    }
    QString match;
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                              QDir::NoDotAndDotDot)) {
      if (entry.compare(part, Qt::CaseInsensitive) != 0) continue;
      if (!match.isEmpty()) return QString();  // two files differ only in case
      match = entry;
    }
    if (match.isEmpty()) return QString();
    if (i + 1 < parts.size()) {
      if (!dir.cd(match)) return QString();
    } else {
      return dir.absoluteFilePath(match);
    }
  }
  return dir.absolutePath();
}

QStringList FilterTextToNameFilters(const QByteArray &filterText) {
  QStringList items = QString::fromLocal8Bit(filterText).split(QChar(1));
  QStringList filters;
  for (int i = 0; i + 1 < items.size(); i += 2) {
    const QString caption = items[i].trimmed();
    QStringList patterns;
    for (const QString &p : items[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString q = pattern_for_qt(p);
      if (!q.isEmpty() && !patterns.contains(q)) patterns << q;
    }
    if (patterns.isEmpty()) continue;
    // A caption's own "(*.PAK)" gives way to the list the dialog matches.
    QString shown = caption;
    if (shown.endsWith(QLatin1Char(')')) && shown.contains(QLatin1Char('(')))
      shown = shown.left(shown.lastIndexOf(QLatin1Char('('))).trimmed();
    if (shown.isEmpty()) shown = patterns.join(QLatin1Char(' '));
    filters << QStringLiteral("%1 (%2)").arg(shown, patterns.join(QLatin1Char(' ')));
  }
  if (filters.isEmpty()) filters << QStringLiteral("All Files (*)");
  return filters;
}

QFileDialog *CreateOpenFileDialog(QWidget *owner, const QByteArray &filterText,
                                  const QString &initialFolder) {
  auto *dialog = new OpenFileDialog(owner);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setOption(QFileDialog::ReadOnly, true);  // no rename, delete, new folder
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setViewMode(QFileDialog::Detail);
  dialog->setNameFilters(FilterTextToNameFilters(filterText));
  dialog->setFilter((dialog->filter() & ~QDir::CaseSensitive) | QDir::AllEntries | QDir::AllDirs |
                    QDir::NoDot);
  dialog->setDirectory(initialFolder.isEmpty() ? QDir::currentPath() : initialFolder);
  dialog->setSizeGripEnabled(true);
  // No context menus, nothing dragged out of the dialog or dropped into its
  // folders, no names edited in place.
  if (auto *newFolder = dialog->findChild<QAction *>(QStringLiteral("qt_new_folder_action")))
    newFolder->setEnabled(false);
  for (QAbstractItemView *view : dialog->findChildren<QAbstractItemView *>()) {
    if (view->objectName() == QLatin1String("sidebar")) continue;
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setDragEnabled(false);
    view->setAcceptDrops(false);
    view->setDragDropMode(QAbstractItemView::NoDragDrop);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
  }
  return dialog;
}

QString GetOpenFileName(QWidget *owner, const QByteArray &filterText, const QString &initialFolder) {
  QFileDialog *dialog = CreateOpenFileDialog(owner, filterText, initialFolder);
  if (responder()) {
    QTimer::singleShot(0, dialog, [dialog] {
      if (responder()) responder()(*dialog);
    });
  }
  QString path;
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    path = QFileInfo(dialog->selectedFiles().constFirst()).absoluteFilePath();
  delete dialog;
  return path;
}

FileDialogResponder SetFileDialogResponder(FileDialogResponder replacement) {
  FileDialogResponder old = responder();
  responder() = std::move(replacement);
  return old;
}

}  // namespace quarry
