#pragma once
// The standard properties of the control's form that ImComm carries. The form is never shown;
// the values are kept so that a container reads back what it wrote, and start as a hidden form
// of the control's design has them.

#include "com.h"

#include <QString>

#include <vector>

class FormProperties {
public:
    FormProperties();

    // True when `id` is one of the form's properties (Font included).
    bool has(com::DispId id) const;
    // Gets or puts a form property: flags as Bool, numbers as Int32, texts as String.
    // DISP_E_MEMBERNOTFOUND for a method call, for a put of a read-only property and for Font,
    // which is not provided; DISP_E_BADPARAMCOUNT and DISP_E_TYPEMISMATCH for a bad put.
    com::HResult invoke(com::DispId id, com::InvokeKind kind, const com::Variant* args, uint32_t argCount,
                        com::Variant* result);

private:
    struct Property {
        com::DispId id;
        com::VarType type;
        bool readOnly;
        int32_t number;
        QString text;
    };
    std::vector<Property> m_properties;
};
