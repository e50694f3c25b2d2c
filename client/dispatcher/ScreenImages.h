#pragma once
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QQueue>
#include <QString>

class QProcess;

// Images for the 320×172 device screen, all kept in one folder: the
// application folder's "screen" folder (created when missing), whatever
// the process's working folder is.
//
// Image names from the page may hold any character but "/", "\" and NUL
// (spaces, non-ASCII letters, quotes, "&", "=", any length); "", "." and
// ".." are refused. So a name is always one file name inside the screen
// folder. Inside the converter's parameter text the name is percent-encoded,
// so none of its characters can add or change a parameter.
class ScreenImages : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 172;

    // `appFolder`: the application folder (no trailing "/"). The converter
    // is "php" with "img_conv_core.php" of the application folder.
    explicit ScreenImages(const QString &appFolder, QObject *parent = nullptr);
    ~ScreenImages() override;

    void setConverter(const QString &program, const QString &script);

    QString appFolder() const { return m_appFolder; }
    QString screenFolder() const;
    // Creates the screen folder when missing; false when it cannot.
    bool ensureScreenFolder() const;

    static bool isValidImageName(const QString &name);

    // Decodes Base64 image data and saves it as screen folder + name +
    // ".png" through a QSaveFile. False (nothing written) for a refused
    // name, undecodable data, an image wider or higher than 4,096 pixels, a
    // symbolic link under the target name or a failed write (a name too
    // long for the file system among them).
    bool saveImageTemp(const QString &name, const QByteArray &base64);

    // Queues the conversion of screen folder + `imageName` into
    // "screen/temp_abc.bin". Conversions run one at a time in the order
    // asked, none is dropped. False when the name is refused.
    bool convertToBin(const QString &imageName);
    // The converter's parameter text for `imageName`: "img=screen/" and the
    // name's UTF-8 bytes percent-encoded (all but A-Z a-z 0-9 - . _ ~).
    static QString conversionParameters(const QString &imageName);
    int pendingConversions() const;

    // Copies a 320×172 image file unchanged into the screen folder under a
    // new name "screen_<n>.png" (n from 0 to 999, a name not yet taken)
    // and returns that name; empty when the file is no 320×172 image, no
    // name is free or the copy fails.
    QString importImage(const QString &file);

    // The page bitmap of application folder + "/" + `filePath` written as
    // "0x%02x, " per byte (a leading "/" of `filePath` still means the
    // application folder); empty for a path that leads outside the
    // application folder or an unreadable image.
    QString pageBitmapText(const QString &filePath) const;

    // Pages of 8 rows from the top; per page one byte per column, bit i
    // lit when pixel (x, page row + i) has any non-zero colour component;
    // rows below the image count as lit. `invert` inverts every byte.
    static QByteArray imageToPageBitmap(const QImage &image, bool invert);

signals:
    // One queued conversion ended; `ok` when the converter exited with 0.
    void conversionFinished(bool ok);

private:
    void startNextConversion();
    void conversionDone(QProcess *process, bool ok);

    QString m_appFolder;
    QString m_program;
    QString m_script;
    QQueue<QString> m_conversions;
    QProcess *m_process = nullptr;
};
