// The format chooser ("选择转换格式"): four tabs of targets; the selected item sets the
// context's TargetCode; "下一步" opens the options dialog, whose "确定" closes both windows
// and whose "取消" brings the chooser back.
//
// Threads: the main thread only.
#pragma once

#include <array>

#include <QDialog>

class QListWidget;
class QTabWidget;

namespace qv::app {

struct TAppContext;
class TOptionsDialog;

class TTargetChooser : public QDialog {
    Q_OBJECT
public:
    TTargetChooser(TAppContext& context, TOptionsDialog& options, QWidget* parent = nullptr);

    QTabWidget* PageControl() const { return pages_; }
    // The targets of a tab, 0 to 3.
    QListWidget* List(int tab) const { return lists_.at(tab); }

    // Shows the chooser and, at "下一步", the options dialog, until the options' "确定"
    // (true) or the chooser's "取消" (false); the options' "取消" comes back here.
    bool Choose();

    void NextClick();   // "下一步": on to the options dialog
    void CancelClick(); // "取消"

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kToOptions = 2; // the chooser's exec() result at "下一步"

    void ListSelectionChanged(int tab);
    void ListClicked(int tab);
    void TabChanged(int tab);
    void NoSelectionMessage();

    TAppContext& context_;
    TOptionsDialog& options_;
    QTabWidget* pages_ = nullptr;
    std::array<QListWidget*, 4> lists_{};
};

} // namespace qv::app
