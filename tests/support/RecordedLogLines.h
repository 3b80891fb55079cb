#pragma once

#include "upgrade/WindowLog.h"

#include <QList>
#include <QStringList>

// The window's log as lines, as a job's formatter writes them; each question
// is kept and answered from answers in turn, declined once they run out.
class RecordedLogLines final : public ILogLines
{
public:
    void addLog(const QString &text, bool replaceLast) override
    {
        if (replaceLast && !lines.isEmpty())
            lines.removeLast();
        lines.append(text);
    }
    bool askOlder(const QString &question) override
    {
        questions.append(question);
        return !answers.isEmpty() && answers.takeFirst();
    }

    QStringList lines;
    QStringList questions;
    QList<bool> answers;
};
