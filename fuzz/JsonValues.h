#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonDocument>

// The fuzz input as a list of JSON values: "[" + input + "]", so that scalars and several values
// separated by commas reach the decoder too. Nothing when that is no JSON.
inline QJsonArray jsonValues(QByteArrayView input)
{
    return QJsonDocument::fromJson("[" + input.toByteArray() + "]").array();
}
