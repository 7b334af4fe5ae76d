#include "ErrorScope.h"

#include <stdexcept>

namespace core {

QString ErrorLocation(const QString& module, const QString& procedure, const QString& tag)
{
    return QStringLiteral("in ") + tag + QStringLiteral("2021/08/31.") + module + QLatin1Char('.') + procedure
        + QLatin1Char(' ');
}

QString DescribeCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const QString& s) {
        return s;
    } catch (...) {
        return QStringLiteral("Unknown failure.");
    }
}

} // namespace core
