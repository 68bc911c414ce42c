#include "ProgramWatch.h"

#include "instance.h"

#include <algorithm>

ProgramWatch::ProgramWatch(QString folder, QString lockName)
    : m_folder(std::move(folder)), m_lockName(std::move(lockName)) {}

void ProgramWatch::begin() {
    m_started.clear();
}

void ProgramWatch::add(const launcher::Started& program) {
    m_started.push_back(program);
}

bool ProgramWatch::serving() {
    std::erase_if(m_started, [](const launcher::Started& p) { return !p.running(); });
    // The lock is asked about only once no program of the run runs: asking takes a free lock for
    // an instant, and a program of the run still starting could meet it then and end at once.
    return !m_started.empty() || instance::held(m_folder, m_lockName);
}
