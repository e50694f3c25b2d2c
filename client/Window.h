#pragma once
#include <QString>
#include <QWidget>

// The frameless main window. It hosts the main browser view and keeps the
// state the script functions, the device scan and the browser host read.
class Window : public QWidget
{
    Q_OBJECT
public:
    explicit Window(QWidget *parent = nullptr);
    ~Window() override;

    static float desktopScale();

    QString editionName() const { return m_editionName; }

    void setupThemePaths();
    void createTray();
    // Starts turning USB arrival and removal notices into "DevicesChanged".
    void startDeviceNotices();

public slots:
    void oncloseApp();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QString m_editionName;
};

// The primary screen's DPI scale step: 1.0, 1.25, 1.5, 1.75 or 2.0.
float dpiScaleFactor();
float dpiScaleStep(double logicalDpi);
