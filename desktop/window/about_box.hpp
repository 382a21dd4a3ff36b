// The About box: the program's name and version, who made it, the terms of
// use, a greetings group with two link labels, and OK.
#pragma once

#include "controls/dib_image.hpp"
#include "controls/theme_helper.hpp"

#include <QDialog>

#include <memory>

namespace quarry {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 100;
    static constexpr int IDC_MAIL_LINK = 1000;
    static constexpr int IDC_WEB_LINK = 1002;

    explicit CAboutDlg(QWidget *parent = nullptr);
    ~CAboutDlg() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<CThemeHelper> theme_; // the OK button's own
    CDibImage background_;
};

} // namespace quarry
