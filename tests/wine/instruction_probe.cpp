// Code that the check of the 386 instruction set must judge rightly. Built
// for a Pentium Pro, LargerOf is a conditional move, as a compiler emits it.
// Banned386 holds instructions from the 486 on, one of each kind the check
// bans; Allowed386 holds instructions a 386 has that look alike.
int LargerOf(int a, int b)
{
    return a > b ? a : b;
}

asm(R"(
    .text
    .globl Banned386
Banned386:
    bswap %eax
    xadd %eax, %ebx
    cmpxchg %eax, %ebx
    lock cmpxchg8b (%esi)
    invlpg (%eax)
    wbinvd
    rdtsc
    rdmsr
    cpuid
    cmovne %eax, %ebx
    fcmove %st(1), %st
    fcomi %st(1), %st
    fucomip %st(1), %st
    ud2
    sysenter
    nopl 0(%eax)
    nopw 0(%eax,%eax,1)
    emms
    movd %eax, %mm0
    paddb %mm1, %mm0
    movaps %xmm1, %xmm0
    cvtsi2sd %eax, %xmm0
    prefetchnta (%eax)
    sfence
    popcnt %eax, %ebx
    fisttpl (%eax)
    movnti %eax, (%ebx)
    crc32b %al, %ebx
    monitor
    mwait
    endbr32
    vzeroupper
    kmovw %k1, %eax
    rdrand %eax
    xgetbv
    xsave (%eax)
    andn %eax, %ebx, %ecx
    shlx %eax, %ebx, %ecx
    adcx %eax, %ebx
    mov %eax, %cr4
    clwb (%eax)
    ud1 %eax, %ebx
    rdpid %eax
    nop %eax
    .byte 0x0f, 0x19, 0xc0
    ret

    .globl Allowed386
Allowed386:
    movzbl %al, %eax
    movsbl %al, %eax
    setne %al
    bt %eax, %ebx
    bsf %eax, %ebx
    shld $4, %eax, %ebx
    imul %ebx, %eax
    lea 4(%eax,%ebx,2), %ecx
    rep movsb
    repnz scasb
    cwtl
    cwtd
    bts %eax, %ebx
    lss (%eax), %esp
    bound %eax, (%ebx)
    arpl %ax, %bx
    verr %ax
    xlat
    fsin
    fucompp
    cltd
    fcomp %st(1)
    fucom %st(1)
    fnstsw %ax
    sahf
    nop
    xchg %eax, %ebx
    enter $8, $0
    leave
    ret
)");
