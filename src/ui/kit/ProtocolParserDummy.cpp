#include "ui/kit/ProtocolParserDummy.h"

#include "ui/kit/ProtocolParser.h"

namespace rdgui {

std::unique_ptr<ProtocolParserDummy> ProtocolParserDummy::parserDummy()
{
    return std::make_unique<ProtocolParserDummy>();
}

ProtocolParserDummy::ProtocolParserDummy()
{
    URLEvents::InstallHandler(this, [this](const std::string& url) { setUrl(url); });
}

ProtocolParserDummy::~ProtocolParserDummy()
{
    URLEvents::RemoveHandler(this);
}

} // namespace rdgui
