import QtQuick
import QtQuick.Layouts

// The banners above a tab's content: missing permissions, then remembered
// displays that are no longer connected.
ColumnLayout {
    id: banners
    required property PanelFrame frame
    spacing: 8
    visible: frame.permissionBanner.length > 0 || frame.staleBanner.length > 0

    Banner {
        objectName: "permission-banner"
        visible: banners.frame.permissionBanner.length > 0
        symbol: "exclamationmark.triangle.fill"
        text: banners.frame.permissionBanner
        Layout.fillWidth: true
        InkActionButton {
            objectName: "permission-banner-button"
            secondary: true
            enabled: banners.frame.permissionButtonEnabled
            text: Language.texts["设置权限"] ?? ""
            onClicked: banners.frame.openPermissions()
        }
    }
    Banner {
        objectName: "stale-display-banner"
        visible: banners.frame.staleBanner.length > 0
        symbol: "display.trianglebadge.exclamationmark"
        text: banners.frame.staleBanner
        Layout.fillWidth: true
    }
}
