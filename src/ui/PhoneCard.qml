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
            // Until a phone has come: what on this computer may keep phones out. A firewall in
            // the way shows at once, with the command that opens it; the rest waits to be asked.
            Button {
                id: doctorButton
                objectName: "phoneDoctorButton"
                Accessible.name: text
                visible: root.model.doctor.advice.length > 0 && root.model.doctor.command.length === 0
                checkable: true
                flat: true
                text: qsTr("手机连不上？")
                font.pointSize: Theme.caption
            }
            ColumnLayout {
                objectName: "phoneDoctor"
                Layout.fillWidth: true
                visible: root.model.doctor.advice.length > 0
                         && (root.model.doctor.command.length > 0 || doctorButton.checked)
                spacing: 4
                Label {
                    Layout.fillWidth: true
                    text: root.model.doctor.advice
                    font.pointSize: Theme.caption
                    color: Theme.orange
                    wrapMode: Text.Wrap
                }
                TextEdit {
                    objectName: "firewallCommand"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.model.doctor.command
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: "monospace"
                    font.pointSize: Theme.caption
                    color: Theme.primary
                }
                Button {
                    objectName: "copyReportFromPhones"
                    Accessible.name: text
                    text: qsTr("复制诊断报告")
                    font.pointSize: Theme.caption
                    onClicked: root.model.copyReport()
                }
            }
        }
    }
}
