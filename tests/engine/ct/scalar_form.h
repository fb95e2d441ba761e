// Kernels of the scalar form (plain float lanes), reached from tests built
// against the vector form. scalar_form.cpp is compiled with VMK_CT_SCALAR.
#pragma once

#include "engine/ct/ct_records.h"

namespace ct_test::scalar_form {

vmk::u8 intersect_segment_triangle(vmk::vec4* out, const vmk::ct_capsule& s,
                                   const vmk::ct_triangle& t);
vmk::u8 overlap_aabox_triangle(const vmk::ct_aabox& box, const vmk::ct_triangle& t);
vmk::u8 overlap_orbox_orbox(const vmk::ct_orbox& a, const vmk::ct_orbox& b);
vmk::u32 sweep_sphere_quadrangle(vmk::vec4* centre, vmk::vec4* contact, const vmk::ct_sweep& s,
                                 const vmk::ct_quadrangle& q);
vmk::u32 sweep_aabox_quadrangle(vmk::vec4* centre, vmk::vec4* contact, vmk::vec4* time,
                                const vmk::ct_moving_aabox& box, const vmk::ct_quadrangle& q);

}  // namespace ct_test::scalar_form
