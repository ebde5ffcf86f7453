// The About box: the title, the version and where to reach us.
//
// Threads: the main thread only.
#pragma once

#include <QDialog>

namespace qv::app {

class TAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit TAboutDialog(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

// The web site and the support address named by the help menu and the About box.
extern const char* const PRODUCT_WEB_SITE;
extern const char* const SUPPORT_MAIL;

} // namespace qv::app
