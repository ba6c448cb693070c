/*
 * Reads a byte buffer with QXmlStreamReader and turns each start, end and text token into a call
 * on the delegate, then reports an abort or the reader's error through parseErrorOccurred.
 */
#include "XmlPushParser.h"

#include <QXmlStreamReader>

XmlPushParser::XmlPushParser(const QByteArray& data, XmlParserDelegate* delegate)
    : data_(data), delegate_(delegate) {}

bool XmlPushParser::parse() {
    QXmlStreamReader reader(data_);
    reader.setNamespaceProcessing(false);
    // aborted_ is checked before each token, so an abortParsing() from inside a callback stops
    // delivery once that callback returns.
    while (!reader.atEnd() && !aborted_) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                XmlAttributes attributes;
                for (const QXmlStreamAttribute& a : reader.attributes()) {
                    attributes.insert(a.qualifiedName().toString(), a.value().toString());
                }
                delegate_->didStartElement(reader.qualifiedName().toString(), attributes);
                break;
            }
            case QXmlStreamReader::EndElement:
                delegate_->didEndElement(reader.qualifiedName().toString());
                break;
            case QXmlStreamReader::Characters:
                delegate_->foundCharacters(reader.text().toString());
                break;
            default:
                break;
        }
    }
    // The abort is checked first, so one parse reports at most one error.
    if (aborted_) {
        delegate_->parseErrorOccurred({XmlParseError::kDelegateAborted,
                                       QStringLiteral("parse aborted"), reader.lineNumber(),
                                       reader.columnNumber()});
        return false;
    }
    if (reader.hasError()) {
        // QXmlStreamReader's error codes are small enum values, so they do not meet
        // kDelegateAborted.
        delegate_->parseErrorOccurred({static_cast<int>(reader.error()), reader.errorString(),
                                       reader.lineNumber(), reader.columnNumber()});
        return false;
    }
    return true;
}
