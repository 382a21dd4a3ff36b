// Shots of the LBA relinker window: a loaded list, sorted, with a row chosen
// by Select and others checked; and the same window made larger.
#include "shots.hpp"

#include "relinker/relinker_dlg.hpp"
#include "relinker/sort_list_ctrl.hpp"

#include "quarry/frame/worklist.hpp"

#include "controls/file_dialog.hpp"

#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

using namespace quarry;

namespace {

// A list of a PSP PAK archive's members, three-field layout.
QByteArray sample_list()
{
    const char *names[] = {"BOOT\\TITLE.TM2", "BOOT\\LOGO.TM2",    "SOUND\\BGM01.AT3", "SOUND\\BGM02.AT3",
                           "SOUND\\SE.VAG",   "MAP\\STAGE01.MAP",  "MAP\\STAGE02.MAP", "MAP\\STAGE03.MAP",
                           "TEXT\\MENU.TXT",  "TEXT\\STORY.TXT",   "MOVIE\\OPEN.PMF",  "FONT\\MAIN.FNT",
                           "MODEL\\HERO.MDL", "MODEL\\ENEMY.MDL",  "DUMMY.BIN"};
    QByteArray list;
    unsigned offset = 0x800;
    unsigned entry = 0x10;
    for (int i = 0; i < int(sizeof names / sizeof names[0]); ++i) {
        const unsigned size = 0x1234 * unsigned(i + 1) % 0x9000 + 0x100;
        list += QByteArray::fromStdString(format_list_line(offset, size, entry, names[i]));
        offset += (size + 0x7FF) & ~0x7FFu;
        entry += 0x40;
    }
    return list;
}

// The window with the sample loaded, sorted by FileName, the sixth row
// chosen with Select and two rows checked.
void prepare(CRelinkerDlg &dialog, const QTemporaryDir &dir)
{
    QFile file(dir.filePath("GAME.PAK-LBA.TXT"));
    if (file.open(QIODevice::WriteOnly))
        file.write(sample_list());
    file.close();
    CRelinkerDlg::SetMessageResponder([](const QString &, const QString &, Icon) {});
    const QString path = file.fileName();
    FileDialogResponder old = SetFileDialogResponder([path](QFileDialog &d) {
        d.selectFile(path);
        static_cast<QDialog &>(d).accept();
    });
    dialog.OnOpen();
    SetFileDialogResponder(old);
    dialog.OnLoad();
    dialog.List()->OnColumnClick(relinker::kFileName);
    dialog.List()->SelectRows({5});
    dialog.OnSelect();
    dialog.Model().rows().setChecked(6, true);
    dialog.Model().rows().setChecked(7, true);
    CRelinkerDlg::SetMessageResponder({});
}

} // namespace

QUARRY_SHOT("relinker", "the LBA relinker with a loaded list, sorted by FileName, one row chosen with Select")
{
    QTemporaryDir dir;
    CRelinkerDlg dialog;
    dialog.show();
    prepare(dialog, dir);
    return shots::ShowAndGrab(dialog, 500);
}

QUARRY_SHOT("relinker-larger", "the LBA relinker made larger: the list and the right-hand controls follow")
{
    QTemporaryDir dir;
    CRelinkerDlg dialog;
    dialog.show();
    prepare(dialog, dir);
    dialog.resize(820, 560);
    return shots::ShowAndGrab(dialog, 500);
}
