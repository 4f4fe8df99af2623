#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// The desktop's file dialog for the views, opened without waiting: the choice arrives as
// chosen(), and a cancelled dialog says nothing.
class FilePicker : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    // A file to write, suggested under the given name in the home folder.
    Q_INVOKABLE void save(const QString &title, const QString &suggestedName);
    // An existing file to read.
    Q_INVOKABLE void open(const QString &title);

Q_SIGNALS:
    void chosen(const QUrl &file);

private:
    void show(const QString &title, bool saving, const QString &suggestedName);
};

} // namespace tovrin
