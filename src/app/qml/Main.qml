import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 960
    height: 600
    minimumWidth: 720
    minimumHeight: 480
    title: "Brimlo"
    visible: true
}
