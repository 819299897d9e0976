// The About dialog: product, maker, where to find help, and what the set does.
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QVBoxLayout;

class TabAbout : public QDialog {
    Q_OBJECT
public:
    explicit TabAbout(QWidget* parent = nullptr);

    QVBoxLayout* about_layout;
    QGroupBox* about_box;
    QLabel* product_label;
    QLabel* maker_label;
    QLabel* description_label;
    QLabel* link_label;
    QVBoxLayout* about_box_layout;
};

namespace orvane {

// The README the About link opens: the one installed beside the program
// (<prefix>/share/doc/orvane-client/README.md), else the source tree's.
QString readme_path();

}  // namespace orvane
