#include "ui/tab_about.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace orvane {

QString readme_path()
{
    // Installed: <prefix>/bin/orvane-client and <prefix>/share/doc/orvane-client/README.md.
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .absoluteFilePath(QStringLiteral("../share/doc/orvane-client/README.md"));
    if (QFileInfo::exists(installed))
        return QDir::cleanPath(installed);
    // Run from the build tree.
    return QStringLiteral(ORVANE_SOURCE_README);
}

}  // namespace orvane

TabAbout::TabAbout(QWidget* parent) : QDialog(parent)
{
    about_layout = new QVBoxLayout(this);
    setWindowTitle(tr("About"));

    about_box = new QGroupBox(QString(), this);
    about_box_layout = new QVBoxLayout(about_box);

    product_label = new QLabel(tr("Orvane Client 2021\n"), about_box);
    about_box_layout->addWidget(product_label);

    maker_label = new QLabel(QStringLiteral("Made by the Orvane Dodidi Client project"), about_box);
    about_box_layout->addWidget(maker_label);

    const QString readme = QUrl::fromLocalFile(orvane::readme_path()).toString();
    link_label = new QLabel(
        tr("Help and support: <a href=\"%1\">the Orvane Dodidi Client README</a>").arg(readme),
        about_box);
    link_label->setOpenExternalLinks(true);
    about_box_layout->addWidget(link_label);

    description_label = new QLabel(
        tr("This program and device, called set, enables to:\n"
           "- make game backups from owned cartridges and play them on PC,\n"
           "- transfer game saves between cartridge and PC,\n"
           "- test written by yourself games directly on console \n"
           "  (rewritable cartridge required).\n"),
        about_box);
    about_box_layout->addWidget(description_label);

    about_layout->addWidget(about_box);
}
