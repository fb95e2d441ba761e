// Compiled with VMK_CT_SCALAR: the kernel calls below resolve to the scalar form.
#include "tests/engine/ct/scalar_form.h"

#include "engine/ct/ct_kernels.h"

#if !defined(VMK_CT_SCALAR)
#error "compile with VMK_CT_SCALAR"
#endif

namespace ct_test::scalar_form {

vmk::u8 intersect_segment_triangle(vmk::vec4* out, const vmk::ct_capsule& s,
                                   const vmk::ct_triangle& t) {
    return vmk::ct_intersect_segment_triangle(out, s, t);
}
vmk::u8 overlap_aabox_triangle(const vmk::ct_aabox& box, const vmk::ct_triangle& t) {
    return vmk::ct_overlap_aabox_triangle(box, t);
}
vmk::u8 overlap_orbox_orbox(const vmk::ct_orbox& a, const vmk::ct_orbox& b) {
    return vmk::ct_overlap_orbox_orbox(a, b);
}
vmk::u32 sweep_sphere_quadrangle(vmk::vec4* centre, vmk::vec4* contact, const vmk::ct_sweep& s,
                                 const vmk::ct_quadrangle& q) {
    return vmk::ct_sweep_sphere_quadrangle(centre, contact, s, q);
}
vmk::u32 sweep_aabox_quadrangle(vmk::vec4* centre, vmk::vec4* contact, vmk::vec4* time,
                                const vmk::ct_moving_aabox& box, const vmk::ct_quadrangle& q) {
    return vmk::ct_sweep_aabox_quadrangle(centre, contact, time, box, q);
}

}  // namespace ct_test::scalar_form
