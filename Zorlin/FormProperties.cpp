#include "FormProperties.h"

#include "ZorlinTypes.h"

using namespace com;
namespace id = zorlin::ImCommDispId;

namespace {

// A colour of the system palette: the face colour of buttons, as forms are painted by default.
constexpr int32_t kButtonFaceColour = int32_t(0x8000000F);

} // namespace

FormProperties::FormProperties()
    : m_properties{
          {id::Visible, VarType::Bool, false, 0, {}},
          {id::AutoScroll, VarType::Bool, false, 0, {}},
          {id::AutoSize, VarType::Bool, false, 0, {}},
          {id::AxBorderStyle, VarType::Int32, false, zorlin::afbNone, {}},
          {id::Caption, VarType::String, false, 0, QStringLiteral("dEvuz")},
          {id::Color, VarType::Int32, false, kButtonFaceColour, {}},
          {id::KeyPreview, VarType::Bool, false, 0, {}},
          {id::PixelsPerInch, VarType::Int32, false, 96, {}},
          {id::PrintScale, VarType::Int32, false, zorlin::poProportional, {}},
          {id::Scaled, VarType::Bool, false, 1, {}},
          {id::Active, VarType::Bool, true, 0, {}},
          {id::DropTarget, VarType::Bool, false, 0, {}},
          {id::HelpFile, VarType::String, false, 0, {}},
          {id::ScreenSnap, VarType::Bool, false, 0, {}},
          {id::SnapBuffer, VarType::Int32, false, 10, {}},
          {id::DoubleBuffered, VarType::Bool, false, 0, {}},
          {id::AlignDisabled, VarType::Bool, true, 0, {}},
          {id::VisibleDockClientCount, VarType::Int32, true, 0, {}},
          {id::Enabled, VarType::Bool, false, 1, {}},
      } {}

bool FormProperties::has(DispId dispId) const {
    if (dispId == id::Font) return true;
    for (const Property& p : m_properties)
        if (p.id == dispId) return true;
    return false;
}

HResult FormProperties::invoke(DispId dispId, InvokeKind kind, const Variant* args, uint32_t argCount,
                               Variant* result) {
    Property* p = nullptr;
    for (Property& candidate : m_properties)
        if (candidate.id == dispId) p = &candidate;
    if (!p) return DISP_E_MEMBERNOTFOUND;

    if (kind == InvokeKind::PropertyGet) {
        if (argCount != 0) return DISP_E_BADPARAMCOUNT;
        if (!result) return S_OK;
        switch (p->type) {
        case VarType::Bool:
            *result = makeBool(p->number != 0);
            break;
        case VarType::String:
            *result = makeString(p->text);
            if (result->type != VarType::String) return E_OUTOFMEMORY;
            break;
        default:
            *result = makeInt32(p->number);
            break;
        }
        return S_OK;
    }
    if (kind != InvokeKind::PropertyPut || p->readOnly) return DISP_E_MEMBERNOTFOUND;
    if (argCount != 1) return DISP_E_BADPARAMCOUNT;
    switch (p->type) {
    case VarType::Bool: {
        bool v = false;
        if (!toBool(args[0], &v)) return DISP_E_TYPEMISMATCH;
        p->number = v;
        return S_OK;
    }
    case VarType::String:
        return toText(args[0], &p->text) ? S_OK : DISP_E_TYPEMISMATCH;
    default:
        return toInt32(args[0], &p->number) ? S_OK : DISP_E_TYPEMISMATCH;
    }
}
