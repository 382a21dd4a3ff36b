#include "about_box.hpp"

#include "dialog_units.hpp"
#include "main_window.hpp"

#include "controls/link_label.hpp"
#include "controls/resources.hpp"
#include "controls/skin_button.hpp"

#include "quarry/version.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace quarry {

namespace {

QLabel *text_label(QWidget *parent, const QString &text, QRect r, Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(r);
    l->setAlignment(align);
    l->setWordWrap(true);
    return l;
}

QLabel *link_label(QWidget *parent, int id, const QString &text, const QString &target, QRect r)
{
    auto *l = new CLinkLabel(text, parent);
    l->setObjectName(QString::number(id));
    l->SetAutoSize(false);
    l->setGeometry(r);
    l->SetLink(target);
    return l;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent), theme_(std::make_unique<CThemeHelper>())
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle("Quarry_Archive_Workbench");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(dialog_font("MS Sans Serif"));
    const QRect client = du_rect(0, 0, 280, 130);
    setFixedSize(client.size());

    auto *icon = new QLabel(this);
    icon->setPixmap(resource_icon(res::kProgramIcon).pixmap(32, 32));
    icon->setGeometry(du_rect(11, 13, 20, 20));
    text_label(this, "Quarry_Archive_Workbench V@1.01", du_rect(40, 13, 158, 8));
    text_label(this, "Made by vorn and the Quarry developers, 2026", du_rect(40, 27, 165, 8));
    text_label(this, "Free to use and to share, without warranty.\nKeep a backup of every game file you edit.",
               du_rect(40, 43, 165, 18));
    // The build's version, as quarry-cli --version tells it.
    text_label(this, "Version " QUARRY_VERSION, du_rect(40, 64, 165, 8))->setObjectName("version");
    auto *greetings = new QGroupBox("Greetings", this);
    greetings->setGeometry(du_rect(47, 79, 174, 43));
    greetings->setStyleSheet(group_box_style());
    greetings->lower();
    text_label(this, "Thanks to every modder", du_rect(90, 89, 78, 8), Qt::AlignHCenter | Qt::AlignTop);
    link_label(this, IDC_MAIL_LINK, "vorn", "mailto:vorn@quarry.invalid", du_rect(152, 105, 54, 8));
    link_label(this, IDC_WEB_LINK, "Quarry modders", "https://quarry.invalid/", du_rect(63, 105, 73, 8));

    auto *ok = new CSkinButton("OK", this);
    ok->setObjectName("1");
    ok->SetThemeHelper(theme_.get());
    ok->SetIcon(res::kIconOk);
    ok->setGeometry(du_rect(228, 93, 38, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    background_.Create(res::kAboutBackground, 420, 215);
}

CAboutDlg::~CAboutDlg()
{
    // The button goes before the helper it draws with.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
}

void CAboutDlg::showEvent(QShowEvent *event)
{
    // Centred on the screen.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    QDialog::showEvent(event);
}

void CAboutDlg::paintEvent(QPaintEvent *event)
{
    if (!background_.IsEmpty()) {
        QPainter p(this);
        background_.Draw(p, QPoint(0, 0));
    }
    QDialog::paintEvent(event);
}

} // namespace quarry
