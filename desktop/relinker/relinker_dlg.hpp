// CRelinkerDlg: the "LBA Relinker" window. It shows one list file as a
// table and runs the relinker's operations from its buttons and check boxes:
// Open, Load, Select, Row, Highlighted Row, Relink and Save. The main window
// opens it modally:
//
//   CRelinkerDlg dialog(this);
//   dialog.exec();
//
// Every control's object name is its id ("1001" for Open). Every failure
// shows its message and leaves the window open.
#pragma once

#include "controls/dib_image.hpp"
#include "controls/theme_helper.hpp"
#include "observer.hpp"
#include "relinker/relinker.hpp"
#include "work/background_work.hpp"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace quarry {

class CSkinButton;
class CSortListCtrl;

class CRelinkerDlg : public QDialog {
    Q_OBJECT

public:
    enum { IDD = 287 };
    // Control ids.
    enum {
        IDC_OPEN = 1001, IDC_SELECT = 1005, IDC_RELINK = 1010, IDC_LOAD = 1012, IDC_SAVE = 1013,
        IDC_FOLDER = 1038, IDC_NAME = 1039, IDC_NUMBER = 1040, IDC_STARTLBA = 1041, IDC_FILESIZE = 1042,
        IDC_FILENAME = 1043, IDC_ROW = 1044, IDC_HIGHLIGHTED = 1045, IDC_STATUS = 1046, IDC_LIST = 1047,
        IDC_PERCENT = 1049, IDC_EXIT = 1
    };
    // The window's client size in dialog units, and the picture's size.
    static constexpr int kWidthDlu = 383, kHeightDlu = 279;
    static constexpr int kPictureWidth = 575, kPictureHeight = 455;

    explicit CRelinkerDlg(QWidget *parent = nullptr);
    ~CRelinkerDlg() override;

    relinker::Relinker &Model() { return model_; }
    bool Busy() const { return work_.running(); }
    // The list to open on (folder ending with a separator, and name).
    void SetListPath(const std::string &folder, const std::string &name);
    CSortListCtrl *List() const { return list_; }
    // The control with an id, or nullptr.
    QWidget *Control(int id) const;
    const CDibImage &Background() const { return background_; }

    // Dialog units to pixels, for the dialog's font (MS Sans Serif 8: 6 x 13).
    static QRect MapDialogRect(int x, int y, int width, int height);

    // Tests answer the message boxes: the responder gets the text, the
    // caption and the icon instead of the user. Returns the previous one; an
    // empty one shows the boxes again.
    using MessageResponder = std::function<void(const QString &text, const QString &caption, Icon icon)>;
    static MessageResponder SetMessageResponder(MessageResponder responder);

public slots:
    void OnOpen();
    void OnLoad();
    void OnSelect();
    void OnRelink();
    void OnSave();
    void OnRow(bool checked);
    void OnHighlightedRow(bool checked);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Observer;
    enum class Rule { FollowRight, Stretch, StretchBoth };
    struct Placed {
        QWidget *widget;
        Rule rule;
        QRect rect;       // as created, client coordinates
        int rightMargin;  // client width minus the right edge
        int bottomMargin; // client height minus the bottom edge
    };

    void CreateControls();
    void ShowMessage(const QString &text, const QString &caption, Icon icon);
    void Message(const std::string &text, Icon icon);
    void EnableControls(const std::vector<int> &ids, bool enable);
    void SetField(int id, const QString &text);
    void ShowPaths();
    void ShowReindex();
    void RecordLayout();
    void ApplyLayout();

    std::unique_ptr<Observer> observer_;
    relinker::Relinker model_;
    BackgroundWork work_; // Load and Save run off the window's thread
    CThemeHelper theme_;
    CDibImage background_;
    std::vector<Placed> placed_;
    CSortListCtrl *list_ = nullptr;
    QLabel *status_ = nullptr;
    QLineEdit *percent_ = nullptr;
    QCheckBox *rowBox_ = nullptr;
    QCheckBox *highlightedBox_ = nullptr;
};

} // namespace quarry
