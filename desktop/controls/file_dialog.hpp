// The open-file dialog of the main window and the relinker.
//
// It takes a plug-in's filter text (items each followed by the byte 0x01, in
// pairs of caption and pattern list, patterns separated by ";"), matches the
// patterns regardless of letter case ("*.PAK" shows data.pak; "*.*" shows
// every file, with a dot or without), and lets the user pick an existing file
// but not delete, rename, move or create files: Qt's own dialog (not the
// desktop's) over a read-only model. The path returned has its real case.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace quarry {

// "Caption (pattern pattern)" name filters from a filter text. Pairs without
// a pattern are dropped; no pair at all gives one filter for every file.
QStringList FilterTextToNameFilters(const QByteArray &filterText);

// The dialog, set up but not shown (the caller owns it).
QFileDialog *CreateOpenFileDialog(QWidget *owner, const QByteArray &filterText,
                                  const QString &initialFolder);

// Shows the dialog modally; the chosen file's path, or an empty text when the
// user cancelled.
QString GetOpenFileName(QWidget *owner, const QByteArray &filterText, const QString &initialFolder);

// The path of an existing file or folder with its real letter case, found
// regardless of case where the path as written does not exist; an empty text
// when there is none, or more than one that differ only in case.
QString RealCasePath(const QString &path);

// Tests answer the dialog: the responder runs once the dialog is shown and
// may pick a file (selectFile + accept) or reject it. Returns the previous
// responder; an empty one restores the user.
using FileDialogResponder = std::function<void(QFileDialog &)>;
FileDialogResponder SetFileDialogResponder(FileDialogResponder responder);

}  // namespace quarry
