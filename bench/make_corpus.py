#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes a deterministic corpus of court-judgment-like Chinese text for the benchmarks.

Usage: make_corpus.py [--megabytes N] [--seed S] [OUTPUT]   (standard output without OUTPUT)

Each document has a court header, a case number, parties with names, birth dates, identity numbers,
phone numbers, addresses and e-mail addresses, long reasoning paragraphs (many without a single
digit, the address rule's worst case), amounts, bank accounts, credit codes and a signature block.
One paragraph per line, LF line ends, UTF-8. The same arguments always give the same bytes.
"""

import argparse
import random
import sys

SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘蒋蔡余杜叶程苏魏吕丁任沈"
GIVEN = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰萍红建国志文斌辉波宁鹏飞晨浩宇欣怡佳琪"
PROVINCES = ["北京市", "上海市", "广东省", "江苏省", "浙江省", "四川省", "湖北省", "山东省",
             "河南省", "福建省", "广西壮族自治区", "内蒙古自治区"]
CITIES = ["广州市", "深圳市", "南京市", "苏州市", "杭州市", "宁波市", "成都市", "武汉市", "济南市",
          "青岛市", "郑州市", "福州市", "厦门市", "南宁市", "呼和浩特市"]
DISTRICTS = ["朝阳区", "海淀区", "东城区", "西城区", "浦东新区", "徐汇区", "天河区", "福田区",
             "鼓楼区", "西湖区", "武侯区", "江汉区", "历下区", "金水区", "思明区", "青秀区"]
ROADS = ["建国路", "中关村大街", "世纪大道", "人民路", "解放路", "中山路", "长安街", "文化路",
         "和平里", "幸福村", "滨江大道", "科技园路", "学院路", "光明巷"]
BUILDINGS = ["大厦", "花园", "新村", "中心", "酒店"]
COMPANY_WORDS = ["科技", "贸易", "建设", "实业", "网络", "文化传媒", "物流", "房地产开发",
                 "餐饮管理", "信息技术", "电子商务", "医药"]
CASE_KINDS = ["民初", "民终", "刑初", "行初", "执", "民特", "知民初"]
COURT_CODES = ["京0105", "京0108", "沪0115", "粤0106", "苏0106", "浙0106", "川0107", "鄂0103"]
DOMAINS = ["mail.example.com", "lawfirm.com.cn", "corp-mail.cn", "example.org", "court.gov.cn",
           "qq.com", "163.com"]

# Reasoning without digits: the bulk of a judgment, and the text on which the address rule
# spends most of its time.
PHRASES = [
    "本院认为", "当事人对自己提出的诉讼请求所依据的事实", "或者反驳对方诉讼请求所依据的事实",
    "应当提供证据加以证明", "没有证据或者证据不足以证明当事人的事实主张的",
    "由负有举证责任的当事人承担不利后果", "依法成立的合同对当事人具有法律约束力",
    "当事人应当按照约定全面履行自己的义务", "被告未按约定履行付款义务", "已构成违约",
    "应当承担继续履行及赔偿损失等违约责任", "原告的诉讼请求事实清楚", "证据充分",
    "本院予以支持", "被告经本院合法传唤", "无正当理由拒不到庭参加诉讼",
    "视为放弃答辩及质证的权利", "本院依法缺席审理", "双方当事人均认可", "经审理查明",
    "上述事实有原告提交的合同", "付款凭证", "对账单", "催款函及当事人陈述等证据在案佐证",
    "本院对此予以确认", "关于违约金的计算标准问题", "综合考虑合同的履行情况",
    "当事人的过错程度以及预期利益等因素", "根据公平原则和诚实信用原则予以衡量",
    "被告辩称其已经履行了部分义务", "但未提交相应证据予以证明", "对其辩解意见本院不予采纳",
    "依照中华人民共和国民法典的相关规定", "判决如下", "如不服本判决",
    "可以在判决书送达之日起十五日内", "向本院递交上诉状", "并按对方当事人的人数提出副本",
    "上诉于上级人民法院", "案件受理费减半收取", "由被告负担", "本案现已审理终结",
    "原告向本院提出诉讼请求", "判令被告支付拖欠的货款及利息", "本案诉讼费用由被告承担",
    "事实与理由", "双方签订了买卖合同", "约定由原告向被告供应货物", "被告收货后未依约付款",
    "经原告多次催要未果", "故诉至法院",
]


class Corpus:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def digits(self, n):
        return "".join(self.r.choice("0123456789") for _ in range(n))

    def name(self):
        return self.r.choice(SURNAMES) + "".join(self.r.choice(GIVEN)
                                                 for _ in range(self.r.choice((1, 2))))

    def date(self):
        return "%d年%d月%d日" % (self.r.randint(1950, 2023), self.r.randint(1, 12),
                               self.r.randint(1, 28))

    def identity(self):
        birth = "%04d%02d%02d" % (self.r.randint(1950, 2005), self.r.randint(1, 12),
                                  self.r.randint(1, 28))
        last = self.r.choice("0123456789X")
        return str(self.r.randint(110000, 659999)) + birth + self.digits(3) + last

    def phone(self):
        return "1" + self.r.choice("3456789") + self.digits(9)

    def address(self):
        if self.r.random() < 0.4:
            head = self.r.choice(PROVINCES[:2]) + self.r.choice(DISTRICTS)
        else:
            head = self.r.choice(PROVINCES[2:]) + self.r.choice(CITIES) + self.r.choice(DISTRICTS)
        tail = self.r.choice(ROADS) + str(self.r.randint(1, 999)) + "号"
        if self.r.random() < 0.6:
            tail += "%d单元%d室" % (self.r.randint(1, 9), self.r.randint(101, 2505))
        elif self.r.random() < 0.5:
            tail += self.r.choice(BUILDINGS) + "%d楼" % self.r.randint(1, 30)
        return head + tail

    def company(self):
        return (self.r.choice(CITIES + PROVINCES)[:-1] + "".join(self.r.choice(GIVEN)
                                                                 for _ in range(2)) +
                self.r.choice(COMPANY_WORDS) + "有限公司")

    def credit_code(self):
        tail = "".join(self.r.choice("0123456789ABCDEFGHJKLMNPQRTUWXY") for _ in range(10))
        return self.r.choice(["91", "92", "52", "12"]) + self.digits(6) + tail

    def email(self):
        local = "".join(self.r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(
            self.r.randint(3, 10)))
        if self.r.random() < 0.3:
            local += "." + "".join(self.r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(3))
        return local + "@" + self.r.choice(DOMAINS)

    def court(self):
        place = self.r.choice(PROVINCES[:2] + CITIES)
        if self.r.random() < 0.5:
            place += self.r.choice(DISTRICTS)
        return place + self.r.choice(["人民法院", "中级人民法院", "人民检察院"])

    def case_id(self):
        bracket = ("（", "）") if self.r.random() < 0.8 else ("(", ")")
        return "%s%d%s%s%s%d号" % (bracket[0], self.r.randint(2015, 2023), bracket[1],
                                  self.r.choice(COURT_CODES), self.r.choice(CASE_KINDS),
                                  self.r.randint(1, 39999))

    def reasoning(self, phrases):
        parts = []
        for i in range(phrases):
            parts.append(self.r.choice(PHRASES))
            parts.append("，" if i + 1 < phrases else "。")
        return "".join(parts)

    def party(self, role):
        person = self.name()
        sex = self.r.choice(["男", "女"])
        line = "%s：%s，%s，%s出生，汉族，住%s，公民身份号码%s" % (
            role, person, sex, self.date(), self.address(), self.identity())
        if self.r.random() < 0.8:
            line += "，联系电话%s" % self.phone()
        if self.r.random() < 0.3:
            line += "，电子邮箱 %s" % self.email()
        return line + "。"

    def company_party(self, role):
        return "%s：%s，住所地%s，统一社会信用代码：%s。法定代表人：%s，总经理。" % (
            role, self.company(), self.address(), self.credit_code(), self.name())

    def facts(self):
        line = self.reasoning(self.r.randint(3, 8))
        extras = [
            lambda: "%s，双方签订合同，约定货款共计人民币%d元。" % (self.date(), self.r.randint(
                1000, 9999999)),
            lambda: "原告通过尾号为%s的银行账户向被告转账，收款账号 62%s 。" % (
                self.digits(4), self.digits(self.r.randint(14, 17))),
            lambda: "被告的设备MAC地址为%s，" % ":".join(
                "%02X" % self.r.randint(0, 255) for _ in range(6)),
            lambda: "原告持有护照，护照号码E%s，" % self.digits(8),
            lambda: "此前%s曾作出%s民事判决。" % (self.court(), self.case_id()),
            lambda: "联系人%s，手机%s，邮箱 %s 。" % (self.name(), self.phone(), self.email()),
        ]
        for _ in range(self.r.randint(0, 3)):
            line += self.r.choice(extras)() + self.reasoning(self.r.randint(2, 6))
        return line

    def document(self):
        lines = [self.court(), "民 事 判 决 书", self.case_id()]
        lines.append(self.party("原告"))
        if self.r.random() < 0.5:
            lines.append("委托诉讼代理人：%s，%s律师事务所律师，电子邮箱 %s 。" % (
                self.name(), self.r.choice(CITIES)[:-1] + "".join(
                    self.r.choice(GIVEN) for _ in range(2)), self.email()))
        lines.append(self.company_party("被告") if self.r.random() < 0.6 else self.party("被告"))
        lines.append("原告%s与被告%s买卖合同纠纷一案，本院于%s立案后，依法适用简易程序，公开开庭进行"
                     "了审理。本案现已审理终结。" % (self.name(), self.name(), self.date()))
        for _ in range(self.r.randint(3, 8)):
            lines.append(self.facts())
        # A long stretch without any digit, as in the reasoning of a long judgment.
        lines.append(self.reasoning(self.r.randint(40, 160)))
        lines.append("判决如下：")
        for item in ("一", "二", "三")[:self.r.randint(1, 3)]:
            lines.append("%s、被告于本判决生效之日起十日内向原告支付货款人民币%d元及利息；" % (
                item, self.r.randint(1000, 999999)))
        lines.append(self.reasoning(self.r.randint(3, 6)))
        lines.append("审 判 长  %s" % self.name())
        lines.append("二〇二三年%s月%s日" % (self.r.choice("一二三四五六七八九"), self.r.choice(
            "一二三四五六七八九十")))
        lines.append("书 记 员  %s" % self.name())
        lines.append("")
        return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=4.0)
    parser.add_argument("--seed", type=int, default=20231215)
    parser.add_argument("output", nargs="?")
    args = parser.parse_args()
    corpus = Corpus(args.seed)
    limit = int(args.megabytes * 1024 * 1024)
    chunks = []
    size = 0
    while size < limit:
        chunk = corpus.document().encode("utf-8")
        chunks.append(chunk)
        size += len(chunk)
    data = b"".join(chunks)
    if args.output:
        with open(args.output, "wb") as f:
            f.write(data)
    else:
        sys.stdout.buffer.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
