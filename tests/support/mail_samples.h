#pragma once

namespace qv::testing {

// An HSBC trade notice in traditional Chinese: a buy of 1,000 Tencent (00700) at HKD 320.50, with
// commission 50 and stamp duty 321, executed on 2024-03-05 09:30.
inline constexpr const char* kHsbcTradeNoticeText =
    "執行交易通知\r\n"
    "客戶編號：123-456789-833\r\n"
    "交易編號: ABC123\r\n"
    "指示類別: 買入\r\n"
    "股票名稱 / 股票編號: 騰訊控股 (00700)\r\n"
    "已成交數量: 1,000股\r\n"
    "成交價: HKD 320.50\r\n"
    "佣金: 50.00\r\n"
    "印花稅: 321.00\r\n"
    "成交時間: 2024年3月5日 09:30\r\n";

}  // namespace qv::testing
