/*
 * Builds a fixed-size About box from labels and an OK button placed at absolute positions, and
 * reapplies the saved skin each time the box is shown.
 */
#include "app/AboutDialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/Skins.h"
#include "appcore/update/UpdateDescription.h"

namespace qv::app {

const char* const PRODUCT_WEB_SITE = "https://www.quorvex.org/";
const char* const SUPPORT_MAIL = "support@quorvex.org";

// No layout manager is used: each child gets an absolute rectangle inside the fixed 380×220 client
// area, so longer text is cut off rather than given more room.
TAboutDialog::TAboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于软件"));
    setFixedSize(380, 220);
    auto* title = new QLabel(QStringLiteral("Quorvex"), this);
    title->setGeometry(20, 20, 340, 40);
    QFont font = title->font();
    font.setPointSize(20);
    font.setBold(true);
    title->setFont(font);
    auto* version = new QLabel(QStringLiteral("版本 %1").arg(QString::fromLatin1(ProgramVersion())), this);
    version->setObjectName(QStringLiteral("version"));
    version->setGeometry(20, 66, 340, 24);
    auto* contact = new QLabel(QStringLiteral("音频视频批量转换工具\n网站：%1\n信箱：%2")
                                   .arg(QString::fromLatin1(PRODUCT_WEB_SITE), QString::fromLatin1(SUPPORT_MAIL)),
                               this);
    contact->setGeometry(20, 94, 340, 70);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(270, 176, 90, 30);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutDialog::showEvent(QShowEvent* event)
{
    // The skin is applied on every show, before the base class handles the event, so a skin chosen
    // after the dialog was built still takes effect.
    ApplySavedSkin(this);
    QDialog::showEvent(event);
}

} // namespace qv::app
