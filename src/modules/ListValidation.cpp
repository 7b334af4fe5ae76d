#include "ListValidation.h"

#include "Main.h"
#include "core/ErrorScope.h"
#include "forms/FileListView.h"
#include "platform/Dialogs.h"

#include <vector>

namespace Main {

void ValidateListFiles(FileListView& list, platform::Dialogs& dialogs, core::ErrorReporter& reporter)
{
    core::ErrorScope scope(reporter, core::ErrorLocation(QStringLiteral("Main"), QStringLiteral("ValidateListFiles")));
    if (scope.test(100, [&] { return list.Count() == 0; }))
        return;
    QString report;
    std::vector<int> rejected;
    const int count = list.Count();
    for (int i = 1; i <= count; ++i) {
        scope.step(102, [&] {
            const QString text = list.Item(i);
            if (!HasWorkbookExtension(text)) {
                report += text + QStringLiteral("\r\n");
                rejected.push_back(i);
            }
        });
    }
    if (scope.test(104, [&] { return report.isEmpty(); }))
        return;
    platform::Answer answer = platform::Answer::No;
    scope.step(106, [&] {
        answer = dialogs.message(ApplicationTitle(),
                                 QStringLiteral("These files: \r\n\r\n") + report
                                     + QStringLiteral("\r\ndo not appear to be in the expected file format because of "
                                                      "their file extension.\r\n\r\nWould you like to remove them from list?"),
                                 platform::Buttons::YesNo, platform::Icon::None);
    });
    if (answer != platform::Answer::Yes)
        return;
    // From the highest position down, so each removal leaves the others where they are.
    for (auto it = rejected.rbegin(); it != rejected.rend(); ++it)
        scope.step(108, [&] { list.Remove(*it); });
}

} // namespace Main
