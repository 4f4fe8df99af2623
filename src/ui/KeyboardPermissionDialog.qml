import QtQuick
import Tovrin.Ui
import QtQuick.Controls
import QtQuick.Layouts

// How the keyboard reaches every application on Linux, and what granting it means.
Dialog {
    id: root

    // Installs the rule and reports how it went.
    required property AppModel model
    // Opened from "开启权限": offers to install the rule, with the user's consent.
    property bool consent: false

    objectName: "keyboardPermissionDialog"
    title: qsTr("键盘权限")
    modal: true
    standardButtons: Dialog.Close
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 40 : 560)

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("在 X11 桌面上，Tovrin 不需要任何权限就能在所有应用里接管键盘。在 Wayland 桌面上，它需要读取键盘设备并创建一个虚拟键盘。")
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("为此需要安装一条 udev 规则（需要管理员密码），让当前登录的用户可以访问键盘设备和 /dev/uinput。注意：规则生效后，这个用户运行的任何程序都能读取按键、模拟输入。")
        }
        TextEdit {
            objectName: "udevRule"
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            font.family: "monospace"
            font.pointSize: Theme.caption
            color: Theme.primary
            text: Texts.udevRule() + "\n"
                + "sudo udevadm control --reload\n"
                + "sudo udevadm trigger --action=change --subsystem-match=input --property-match=ID_INPUT_KEYBOARD=1\n"
                + "sudo udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput"
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.pointSize: Theme.caption
            text: qsTr("规则生效后不用重新登录：Tovrin 每秒检查一次，权限一到就会自动切换到全局接管。")
        }
        RowLayout {
            visible: root.consent && root.model.permission.available
            spacing: 8
            Button {
                objectName: "installRuleButton"
                Accessible.name: text
                text: qsTr("我同意，安装规则")
                enabled: !root.model.permission.busy
                onClicked: root.model.installPermission()
            }
            BusyIndicator {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                visible: root.model.permission.busy
                running: root.model.permission.busy
            }
        }
        Label {
            objectName: "installMessage"
            Layout.fillWidth: true
            visible: root.consent && root.model.permission.message.length > 0
            text: root.model.permission.message
            wrapMode: Text.Wrap
            font.pointSize: Theme.caption
            color: Theme.primary
        }
    }
}
