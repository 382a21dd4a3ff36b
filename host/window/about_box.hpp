// The About box: the program's name and version, who made it, the terms of
// use, a greetings group with two link labels, and OK.
#pragma once

#include <QDialog>
#include <QImage>

namespace quarry {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 100;
    static constexpr int IDC_MAIL_LINK = 1000;
    static constexpr int IDC_WEB_LINK = 1002;

    explicit CAboutDlg(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QImage background_;
};

} // namespace quarry
