#include "CUCtrl.h"

#include "Common.h"
#include "FileOperator.h"
#include "HttpData.h"
#include "PluginMailbox.h"
#include "cXmlOperation.h"
#include "httpInfoCtrl.h"
#include "launcher.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

// The mailbox's status as a whole number; 0 when it is missing, no number or beyond 32 bits.
int statusOf(const cXmlOperation& mailbox) {
    try {
        return mailbox.GetLong(PluginMailbox::kStat);
    } catch (const XmlPathError&) {
        return 0;
    }
}

} // namespace

CUCtrl::CUCtrl(Deferral defer, QObject* parent) : QObject(parent), m_defer(std::move(defer)) {}

bool CUCtrl::IsPlainName(const QString& name) {
    if (name.isEmpty() || name == QStringLiteral(".")) return false;
    for (const QChar c : name)
        if (c == u'\\' || c == u'/' || c == u':' || c == QChar(0)) return false;
    return !name.contains(QStringLiteral(".."));
}

QString CUCtrl::PluginReply(const QString& act, int stat, const QString& returnText) {
    QString reply = QStringLiteral("{\"act\":\"") + HttpData::JsonEscape(act) +
                    QStringLiteral("\",\"STAT\":") + QString::number(stat);
    // The members are passed on as the plug-in wrote them; only a whole object with members can
    // follow "STAT" without making the reply invalid.
    const QString object = returnText.trimmed();
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(object.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && parsed.isObject() && !parsed.object().isEmpty())
        return reply + u',' + object.mid(1);
    return reply + u'}';
}

QString CUCtrl::DoUserMethod(httpInfoCtrl& curHttpInfo, const QString& wsDat) {
    Call call;
    call.rap = curHttpInfo.Params(QStringLiteral("rap"), wsDat);
    call.ctrln = curHttpInfo.Params(QStringLiteral("ctrln"), wsDat);
    // The service's own work folder beside the plug-ins' is no plug-in.
    if (!IsPlainName(call.rap) || !IsPlainName(call.ctrln) || launcher::isWorkFolderName(call.ctrln))
        return QString();
    call.method = curHttpInfo.GetPath(1, wsDat).toLower();
    call.act = curHttpInfo.act(wsDat);

    if (m_running.contains(call.ctrln) || m_queued.contains(call.ctrln)) {
        // The running call waits below us on this thread and cannot end before we return: wait
        // for the turn outside, and answer then.
        if (m_defer) call.reply = m_defer(curHttpInfo);
        // A request that cannot be answered later (it belongs to no connection) runs at once.
        if (!call.reply) return run(call);
        const QString ctrln = call.ctrln;
        m_queued[ctrln].push_back(std::move(call));
        return QString();
    }
    return takeTurn(call);
}

QString CUCtrl::takeTurn(const Call& call) {
    const int depth = DelayDepth();
    m_running.insert(call.ctrln);
    const QString reply = run(call);
    m_running.remove(call.ctrln);
    if (m_queued.contains(call.ctrln)) runNext(call.ctrln, depth);
    return reply;
}

void CUCtrl::runNext(const QString& ctrln, int depth) {
    // The next call starts once the reply of the one before has left, back in the event loop
    // that called it: started from a pause nested below that reply (the dispatcher's pause
    // before it sends), it would hold the reply until it ended.
    QTimer::singleShot(DelayDepth() > depth ? kTurnCheckMs : 0, this, [this, ctrln, depth] {
        if (DelayDepth() > depth)
            runNext(ctrln, depth);
        else
            startNext(ctrln);
    });
}

void CUCtrl::startNext(const QString& ctrln) {
    if (m_running.contains(ctrln)) return; // its end schedules the next call again
    const auto found = m_queued.find(ctrln);
    if (found == m_queued.end()) return;
    const Call call = std::move(found->front());
    found->pop_front();
    if (found->empty()) m_queued.erase(found);
    // Calls that come meanwhile queue behind: the folder counts as running from here on.
    const QString reply = takeTurn(call);
    call.reply(reply);
}

QString CUCtrl::run(const Call& call) const {
    const QString folder = PluginMailbox::kDataFolder + call.ctrln;
    const QString program = folder + u'/' + call.rap;
    const QString folderPath = FileOperator::GetFullPath(folder);
    const QString programPath = FileOperator::GetFullPath(program);
    const std::optional<launcher::Session> account = launcher::accountForStart();
    // Another file system mounted on the folder is neither written to nor started from.
    if (const int error = launcher::checkFolder(folderPath)) return PluginReply(call.act, error, QString());
    if (QFileInfo::exists(programPath)) {
        // The program's user must be able to write its mailbox, while its program files stay
        // root's. Only folders that hold a program are named, so page-given names of folders
        // without one do not pile up.
        launcher::addWritableFolder(folderPath, launcher::FolderKind::Plugin);
        // When the desktop user has changed, the previous user's resident instance ends (it would
        // hold the reader and its folder, and answer no one), and the next user gets a new folder,
        // with root's files and this call's program in it, before the mailbox is written.
        if (account) {
            launcher::endOtherUsersInstances(programPath, account->uid);
            if (const int error = launcher::handOverFolder(folderPath, *account, {call.rap}))
                return PluginReply(call.act, error, QString());
        }
    }
    cXmlOperation mailbox;
    mailbox.XmlPath(PluginMailbox::In(folder));
    // No answer of an earlier call may pass for this call's.
    mailbox.SetString(PluginMailbox::kStat, PluginMailbox::kUnanswered);
    mailbox.SetString(PluginMailbox::kMethod, call.method);
    mailbox.SetString(PluginMailbox::kReturn, QString());
    mailbox.SaveXml();

    const int started = launcher::startFor(account, programPath, PluginArgs::CommandLine(call.method));
    if (started != 0) return PluginReply(call.act, started, QString());

    // The time counts as well as the pauses: a pause lasts longer than asked while a wait nested
    // inside it runs (another call's pause, begun by a request served during this one). A mailbox
    // that cannot be read is one the plug-in is writing: it has not answered yet.
    QElapsedTimer waited;
    waited.start();
    bool readable = true;
    for (int waits = 0;
         (!readable || mailbox.GetString(PluginMailbox::kStat) == PluginMailbox::kUnanswered) &&
         waits < kAnswerWaits && waited.elapsed() < kAnswerWaits * kAnswerPauseMs;
         ++waits) {
        Delay(kAnswerPauseMs);
        readable = mailbox.Reload();
    }
    const QString answer = mailbox.GetString(PluginMailbox::kReturn);
    const QString reply = PluginReply(call.act, statusOf(mailbox), answer);
    // The answer has reached its caller: it does not stay behind in the plug-in's folder.
    if (!answer.isEmpty()) {
        mailbox.SetString(PluginMailbox::kReturn, QString());
        mailbox.SaveXml();
    }
    return reply;
}
