// A push-style XML parser over QXmlStreamReader: during one synchronous
// parse() it reports, in document order, every element start (qualified name
// as written, namespaces not processed, and its attributes), every element
// end, text, and the first fatal error, after which it stops.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

using XmlAttributes = QHash<QString, QString>;  // qualified name -> value

struct XmlParseError {
    // The code of a parse that its delegate aborted; not an error in the file.
    static constexpr int kDelegateAborted = 512;
    int code;
    QString message;
    qint64 line;
    qint64 column;
};

class XmlParserDelegate {
public:
    virtual ~XmlParserDelegate() = default;
    virtual void didStartElement(const QString& name, const XmlAttributes& attributes) = 0;
    virtual void didEndElement(const QString& name) = 0;
    virtual void foundCharacters(const QString& /*text*/) {}
    virtual void parseErrorOccurred(const XmlParseError& error) = 0;
};

class XmlPushParser {
public:
    // The delegate is not owned and must outlive parse().
    XmlPushParser(const QByteArray& data, XmlParserDelegate* delegate);
    // Returns true when the whole document was read without error.
    bool parse();
    // Called by the delegate during parse(): stops with kDelegateAborted.
    void abortParsing() { aborted_ = true; }

private:
    QByteArray data_;
    XmlParserDelegate* delegate_;
    bool aborted_ = false;
};
