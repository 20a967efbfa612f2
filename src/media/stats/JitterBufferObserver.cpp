#include "media/stats/JitterBufferObserver.h"

#include "core/Logging.h"
#include "media/stats/JitterBufferBoxStatistics.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace rdmultimedia {

namespace R = JitterBufferGetResult;

namespace {

const std::array<std::wstring, 5> kPutColumns = {L"consumerTime", L"frameStamp", L"targetLatency", L"latency",
                                                 L"bufferedWindowSize"};

} // namespace

JitterBufferObserver::JitterBufferObserver()
    : m_getEnd(L"GetEnd", true), m_putStart(L"PutStart", true), m_putEnd(L"PutEnd", true)
{
}

bool JitterBufferObserver::Start(const std::wstring& traceName)
{
    const auto getEndPath = TraceFileWriter::TracePath(traceName, L"-GE-mat.m");
    const auto putStartPath = TraceFileWriter::TracePath(traceName, L"-PS-mat.m");
    const auto putEndPath = TraceFileWriter::TracePath(traceName, L"-PE-mat.m");
    if (!getEndPath || !putStartPath || !putEndPath) {
        RD_LOG(rdhelper::LogLevel::Error, L"JitterRecorder unable to create logfile: trace name refused");
        return false;
    }
    m_gets = 0;
    const bool opened = m_getEnd.Open(*getEndPath);
    WriteResultValueMapping();
    m_getEnd.WriteHeader();
    m_getEnd.WriteColumnNames({L"consumerTime", L"getResult", L"frameStamp", L"numberOfDeletionsSinceLastGet",
                               L"targetLatency", L"latency", L"bufferedWindowSize"});
    for (PutFile* file : {&m_putStart, &m_putEnd}) {
        file->Open(file == &m_putStart ? *putStartPath : *putEndPath);
        file->WriteHeader();
        file->WriteColumnNames(kPutColumns);
    }
    return opened;
}

void JitterBufferObserver::WriteResultValueMapping()
{
    static const std::pair<const wchar_t*, int> kMapping[] = {
        {L"ResultSourcePacket", R::ResultSourcePacket},
        {L"ResultNextSourcePacketReasonMissingSourcePacket", R::ResultNextSourcePacketReasonMissingSourcePacket},
        {L"ResultEmptyReasonEmptyBuffer", R::ResultEmptyReasonEmptyBuffer},
        {L"ResultEmptyReasonMissingSourcePacket", R::ResultEmptyReasonMissingSourcePacket},
        {L"ResultEmptyReasonInsertion", R::ResultEmptyReasonInsertion},
        {L"ResultEmptyReasonStatusRampingUp", R::ResultEmptyReasonStatusRampingUp},
        {L"ResultEmptyReasonStatusShut", R::ResultEmptyReasonStatusShut},
    };
    m_getEnd.WriteText(L"%See JitterBufferObserver::WriteResultValueMapping()\n");
    for (const auto& [name, value] : kMapping)
        m_getEnd.WriteText((boost::wformat(L"%s = %d;\n") % name % value).str());
}

int32_t JitterBufferObserver::Rounded(double latency)
{
    const double value = latency + 0.5;
    if (!(value > double(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

int32_t JitterBufferObserver::Clamped(uint32_t value)
{
    return int32_t(std::min<uint32_t>(value, uint32_t(std::numeric_limits<int32_t>::max())));
}

void JitterBufferObserver::OnGet(int result, int32_t frameStamp, uint32_t deleted, uint32_t targetSize, double latency,
                                 uint32_t buffered)
{
    m_gets = int32_t(uint32_t(m_gets) + 1); // wraps, as the tool reads the column
    m_getEnd.WriteRow({m_gets, result, frameStamp, Clamped(deleted), Clamped(targetSize), Rounded(latency), Clamped(buffered)});
}

void JitterBufferObserver::OnPutStart(int32_t frameStamp, uint32_t targetSize, double latency, uint32_t buffered)
{
    m_putStart.WriteRow({m_gets, frameStamp, Clamped(targetSize), Rounded(latency), Clamped(buffered)});
}

void JitterBufferObserver::OnPutEnd(int32_t frameStamp, uint32_t targetSize, double latency, uint32_t buffered)
{
    m_putEnd.WriteRow({m_gets, frameStamp, Clamped(targetSize), Rounded(latency), Clamped(buffered)});
}

} // namespace rdmultimedia
