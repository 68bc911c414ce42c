#pragma once
// ProgramWatch: whether an instance of a companion program may still serve the run that a bridge
// waits for. One does while it runs: a program started for the run that has not ended (it may
// still be starting, before it takes the program's instance lock), or any process that holds
// that lock (an instance that ran already when a start for the run ended at once as a second
// one). Once none does, nothing more will be reported for the run.
//
// The lock lies in the desktop user's exchange folder: it is only asked about, never waited for
// (see instance::held).

#include "launcher.h"

#include <QString>

#include <vector>

class ProgramWatch {
public:
    // The program's instance lock is the lock file `lockName` in `folder`.
    ProgramWatch(QString folder, QString lockName);

    // A new run: the programs started for the one before no longer count.
    void begin();
    // A program started for the current run.
    void add(const launcher::Started& program);

    // True while an instance may serve the run; false once the programs started for it have all
    // ended and no process holds the lock.
    bool serving();

private:
    QString m_folder;
    QString m_lockName;
    std::vector<launcher::Started> m_started; // of the current run, those not seen ended
};
