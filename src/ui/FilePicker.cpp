#include "FilePicker.h"

#include <QDir>
#include <QFileDialog>

namespace tovrin {

void FilePicker::save(const QString &title, const QString &suggestedName)
{
    show(title, true, suggestedName);
}

void FilePicker::open(const QString &title)
{
    show(title, false, {});
}

void FilePicker::show(const QString &title, bool saving, const QString &suggestedName)
{
    auto *dialog = new QFileDialog(nullptr, title, QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setNameFilters({tr("宏 (*.txt)"), tr("所有文件 (*)")});
    if (saving) {
        dialog->setDefaultSuffix(QStringLiteral("txt"));
        dialog->selectFile(suggestedName);
    }
    connect(dialog, &QFileDialog::fileSelected, this,
        [this](const QString &file) { Q_EMIT chosen(QUrl::fromLocalFile(file)); });
    // open(), not exec(): the window and the input path go on while it is shown.
    dialog->open();
}

} // namespace tovrin
