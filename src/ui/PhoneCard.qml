import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// Phones as controllers: the address as text and QR code, who is connected, the server's error.
Card {
    id: root

    required property AppModel model
    readonly property string url: model.phone.url
    readonly property int phones: model.phone.phones

    title: qsTr("手机当手柄")

    RowLayout {
        Layout.fillWidth: true
        spacing: 18

        Rectangle {
            objectName: "qrCode"
            visible: root.url.length > 0 && qr.valid
            radius: 8
            color: "white"
            implicitWidth: 120 + 12
            implicitHeight: 120 + 12
            QrCodeItem {
                id: qr
                x: 6
                y: 6
                width: 120
                height: 120
                text: root.url
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                Layout.fillWidth: true
                text: qsTr("手机连同一个 Wi-Fi，扫码或在浏览器打开：")
                wrapMode: Text.Wrap
                font.pointSize: Theme.callout
                color: Theme.primary
            }
            TextEdit {
                objectName: "phoneUrl"
                Layout.fillWidth: true
                wrapMode: TextEdit.WrapAnywhere
                visible: root.url.length > 0
                text: root.url
                readOnly: true
                selectByMouse: true
                font.family: "monospace"
                font.pointSize: Theme.headline
                color: Theme.primary
            }
            Label {
                objectName: "noLan"
                visible: root.url.length === 0
                text: qsTr("这台电脑没有连接局域网")
                color: Theme.orange
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("横屏使用，不用装任何应用。可以和键盘同时玩。")
                font.pointSize: Theme.caption
                color: Theme.secondary
            }
            RowLayout {
                spacing: 6
                StatusDot { color: root.phones > 0 ? Theme.green : Theme.secondary }
                Label {
                    objectName: "phonesText"
                    text: Texts.phonesText(root.phones)
                    font.pointSize: Theme.caption
                    color: Theme.primary
                }
            }
            Label {
                objectName: "phoneError"
                visible: text.length > 0
                text: root.model.phone.error ?? ""
                font.pointSize: Theme.caption
                color: Theme.red
                wrapMode: Text.Wrap
            }
        }
    }
}
